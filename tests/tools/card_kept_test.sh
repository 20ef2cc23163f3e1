#!/bin/sh
# Provisioning keeps a card that is there: a second run leaves the token and
# its keys as they were (data wrapped for the card stays openable), and a
# folder without a working card is moved aside, not removed. Works on a card
# of its own in a scratch folder. Wrong invocations are refused with 2
# before anything is made.
# usage: card_kept_test.sh PROVISION DOCLOCK
set -u
provision=$1 doclock=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

"$provision" card > first.log 2>&1 || { cat first.log; exit 1; }
echo secret > data.txt
echo 123456 > pin
export SOFTHSM2_CONF=$work/card/softhsm2.conf LD_LIBRARY_PATH=$work/card/module
"$doclock" encrypt --pin-file pin --cert card/enc.crt.pem --output data.p7 data.txt 2> /dev/null
before=$(cat card/enc.crt.pem card/sign.crt.pem | sha256sum)
"$provision" card > second.log 2>&1
check second_run_keeps_the_card "grep -q 'keeping the card' second.log && [ \"\$(cat card/enc.crt.pem card/sign.crt.pem | sha256sum)\" = \"$before\" ]"
check wrapped_data_still_opens "\"$doclock\" decrypt --pin-file pin --output data.out data.p7 2> /dev/null && cmp -s data.txt data.out"

mkdir broken && echo "mine" > broken/notes.txt
"$provision" broken > broken.log 2>&1
check broken_folder_moved_aside "[ -f broken/provisioned ] && grep -qx mine broken.broken-*/notes.txt"

# arguments|exit status|what stderr says (--help: stdout)
while IFS='|' read -r args status says; do
  mkdir -p "$work/none" && cd "$work/none" || exit 1
  # shellcheck disable=SC2086
  "$provision" $args > out 2> err
  got=$?
  if [ "$status" = 0 ]; then rm err; else mv err out; fi
  check "refused: provision-card $args" \
    "[ $got = $status ] && grep -q -- \"$says\" out && [ \"\$(ls)\" = out ]"
  cd "$work" && rm -rf "$work/none"
done <<'ROWS'
--help|0|usage: provision-card.sh
-h|0|--bits N
--bits 512 c|2|--bits takes a number from 1024 to 4096, not '512'
--bits 8192 c|2|from 1024 to 4096, not '8192'
--bits 99999999999999999999 c|2|from 1024 to 4096
--bits 2k c|2|from 1024 to 4096, not '2k'
--bits|2|--bits needs a number
--no-such c|2|unknown option --no-such
c --enc-first --frob|2|unknown option --frob
|2|no DIR given
c d|2|one DIR only
out|2|'out' exists and is not a directory
ROWS
exit $fail
