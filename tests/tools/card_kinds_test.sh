#!/bin/sh
# Cards as their owners make them: SoftHSM2 tokens with the two pairs made
# in either order, with or without CKA_IDs, and RSA keys of 1024 to 4096
# bits. On each, the card library's own checks (card_any_test), then
# docseal and doclock end to end, every signature checked by the stock
# openssl command against the demo CA with the signing purpose.
# usage: card_kinds_test.sh PROVISION CARD_ANY_TEST TOOLS_DIR
set -u
provision=$1 card_any=$2 tools=$3
docseal=$tools/docseal
doclock=$tools/doclock
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

echo "a document of the card's holder" > doc.txt
head -c 5000 /dev/urandom > data.bin

# name|provisioning options
while IFS='|' read -r name options; do
  card=$work/$name
  # shellcheck disable=SC2086
  "$provision" $options "$card" > "$name.log" 2>&1 || { cat "$name.log"; fail=1; continue; }
  export SOFTHSM2_CONF=$card/softhsm2.conf LD_LIBRARY_PATH=$card/module
  export VORPIN_CARD_DIR=$card VORPIN_CARD_PIN=123456
  ca=$card/ca.crt.pem
  check "$name: card library" "'$card_any' > $name.any.log 2>&1 || { cat $name.any.log; false; }"

  serial=$(openssl x509 -in "$card/sign.crt.pem" -noout -serial | sed 's/^serial=//')
  check "$name: docseal card shows the signing certificate" \
    "'$docseal' card 2>&1 | grep -q '^serial: *$serial\$'"
  rm -f doc.txt.sig
  check "$name: docseal sign" "echo 123456 | '$docseal' sign --pin-stdin doc.txt > /dev/null 2>&1"
  check "$name: openssl accepts the signature for signing" \
    "openssl cms -verify -inform DER -in doc.txt.sig -CAfile '$ca' -purpose smimesign \
       -out /dev/null 2> /dev/null"
  check "$name: docseal verify" "'$docseal' verify --ca '$ca' doc.txt > /dev/null 2>&1"

  rm -f data.p7 data.out inner.der plain.out theirs.p7
  check "$name: doclock encrypt" "echo 123456 | '$doclock' encrypt --pin-stdin \
    --cert '$card/enc.crt.pem' --output data.p7 data.bin > /dev/null 2>&1"
  check "$name: openssl accepts the exchange structure's signature" \
    "openssl cms -verify -inform DER -in data.p7 -CAfile '$ca' -purpose smimesign -binary \
       -out inner.der 2> /dev/null &&
     openssl cms -decrypt -inform DER -in inner.der -recip '$card/enc.crt.pem' \
       -inkey '$card/enc.key.pem' -binary -out plain.out 2> /dev/null && cmp -s data.bin plain.out"
  check "$name: doclock cert gives the card's signing certificate" \
    "'$doclock' cert --pem data.p7 2> /dev/null | openssl x509 -noout -serial |
       grep -qx \"serial=$serial\""
  check "$name: doclock decrypt" "echo 123456 | '$doclock' decrypt --pin-stdin --output data.out \
    data.p7 > /dev/null 2>&1 && cmp -s data.bin data.out"
  rm -f data.out
  check "$name: doclock decrypt of what openssl wrapped for the card" \
    "openssl cms -encrypt -aes256 -binary -outform DER -in data.bin '$card/enc.crt.pem' |
       openssl cms -sign -nodetach -binary -outform DER -signer '$card/sign.crt.pem' \
         -inkey '$card/sign.key.pem' -md sha256 -out theirs.p7 &&
     echo 123456 | '$doclock' decrypt --pin-stdin --output data.out theirs.p7 > /dev/null 2>&1 &&
     cmp -s data.bin data.out"
  rm -rf "$card"
done <<'ROWS'
sign_first_1024|
enc_first_1024|--enc-first
ids_reversed_1024|--ids-reversed
no_ids_enc_first_1024|--enc-first --no-ids
sign_first_2048|--bits 2048
enc_first_2048|--enc-first --bits 2048
enc_first_3072|--enc-first --bits 3072
no_ids_4096|--no-ids --bits 4096
enc_first_4096|--enc-first --bits 4096
ROWS

# Crossed IDs: each private key carries the other certificate's CKA_ID,
# which only a login shows. The card library takes no guess; the tools warn
# once the card has taken the PIN.
card=$work/crossed
"$provision" "$card" > crossed.log 2>&1 || { cat crossed.log; exit 1; }
export SOFTHSM2_CONF=$card/softhsm2.conf LD_LIBRARY_PATH=$card/module
for ids in "01 03" "02 01" "03 02"; do
  # shellcheck disable=SC2086
  set -- $ids
  pkcs11-tool --module "$card/module/aetpkss1.dll" --login --pin 123456 --type privkey \
    --id "$1" --set-id "$2" > /dev/null 2>&1 || echo "FAIL setting the key ID $1 to $2"
done
echo 123456 | "$docseal" sign --pin-stdin doc.txt > /dev/null 2> crossed_sign.err
echo 123456 | "$doclock" encrypt --pin-stdin --cert "$card/enc.crt.pem" --output crossed.p7 \
  data.bin > /dev/null 2> crossed_encrypt.err
for tool in sign encrypt; do
  check "crossed key IDs: $tool warns that the keys contradict the certificates" \
    "grep -q 'warning: the card.s private keys and certificates contradict each other' \
       crossed_$tool.err"
done
rm -rf "$card"

# Two tokens: the first SoftHSM2 lists is used (either may come first), and
# the tools name it; the PIN's state is told (SoftHSM2 flags a low count
# after a wrong PIN).
card=$work/two
"$provision" "$card" > two.log 2>&1 || { cat two.log; exit 1; }
export SOFTHSM2_CONF=$card/softhsm2.conf LD_LIBRARY_PATH=$card/module
softhsm2-util --init-token --free --label "Other Card" --so-pin 12345678 --pin 654321 > /dev/null
"$docseal" card --list > list.out 2>&1
check "two tokens: card --list shows both, one of them used" \
  "grep -q \"token 'Demo Card' (SoftHSM project, serial [0-9a-f]*)\" list.out &&
   grep -q \"token 'Other Card'\" list.out && [ \"\$(grep -c ', the one used' list.out)\" = 1 ]"
used=$(sed -n "s/.*token '\([^']*\)'.*, the one used\$/\1/p" list.out)
used_pin=123456
[ "$used" = "Other Card" ] && used_pin=654321
if [ "$used" = "Demo Card" ]; then
  check "two tokens: docseal card names the token" \
    "'$docseal' card | grep -q \"^token: *'Demo Card' (SoftHSM project, serial \""
else
  check "two tokens: docseal card on the token without certificates: 15" \
    "'$docseal' card > /dev/null 2>&1; [ \$? = 15 ]"
fi
# script runs the command with the user's $SHELL, which may refuse to run
# anything (nologin): /bin/sh is named.
check "the PIN prompt names the token used" \
  "(sleep 1; echo $used_pin) | SHELL=/bin/sh timeout 20 script -qec '$docseal pin' /dev/null 2>&1 |
     grep -q \"card '$used' (SoftHSM project, serial [0-9a-f]*), PIN: \""
echo 000000 | "$docseal" pin --pin-stdin > wrong.out 2>&1
status=$?
check "a refused PIN: 13 and the card's count told" \
  "[ $status = 13 ] && grep -q 'wrong PINs were entered' wrong.out"
echo $used_pin | "$docseal" pin --pin-stdin > right.out 2>&1
status=$?
check "a right PIN after a wrong one: the warning before asking, then 0" \
  "[ $status = 0 ] && grep -q 'warning: wrong PINs were entered' right.out"

# A token without certificates: the failures name the token, in JSON too;
# a refused PIN given without a prompt names it as well.
bare=$work/bare
mkdir -p "$bare/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$bare" \
  > "$bare/softhsm2.conf"
export SOFTHSM2_CONF=$bare/softhsm2.conf
softhsm2-util --init-token --free --label "Bare Card" --so-pin 12345678 --pin 654321 > /dev/null
"$docseal" card > bare.out 2> bare.err
status=$?
check "a token without certificates: docseal card fails and names it" \
  "[ $status = 15 ] && grep -q \"^docseal: the card used: 'Bare Card' (SoftHSM project, serial \" bare.err"
"$docseal" card --json > bare.json 2> /dev/null
check "... and its JSON answer carries the token" \
  "python3 -c 'import json,sys; j=json.load(open(\"bare.json\")); sys.exit(not (j[\"code\"] == 15 and j[\"token\"][\"label\"] == \"Bare Card\"))'"
# Failures before the library logs in (a recipient's certificate that is
# not one; a card without a certificate) never present the PIN: a wrong
# one would have cost a try.
echo 000000 | "$doclock" encrypt --pin-stdin --cert doc.txt --output unsent.p7 data.bin \
  > /dev/null 2>&1
status_encrypt=$?
echo 000000 | "$docseal" sign --pin-stdin doc.txt > /dev/null 2>&1
status_sign=$?
echo 654321 | "$docseal" pin --pin-stdin > untried.out 2>&1
status=$?
check "failures before the login leave a wrong PIN untried" \
  "[ $status_encrypt = 20 ] && [ $status_sign = 15 ] && [ $status = 0 ] &&
     ! grep -q 'wrong PINs' untried.out"
echo 000000 | "$docseal" pin --pin-stdin > /dev/null 2> refused.err
check "a PIN refused without a prompt names the token" \
  "grep -q \"^docseal: the card used: 'Bare Card'\" refused.err"
mkdir -p nomodule
LD_LIBRARY_PATH=$work/nomodule "$docseal" card --list --json > nolist.json 2> /dev/null
status=$?
check "card --list --json without a module: a JSON answer with the code and the loader's reason" \
  "[ $status != 0 ] && python3 -c 'import json,sys; j=json.load(open(\"nolist.json\")); sys.exit(not (j[\"code\"] != 0 and j[\"status\"] == $status and \"cannot be loaded\" in j[\"error\"]))'"
exit $fail
