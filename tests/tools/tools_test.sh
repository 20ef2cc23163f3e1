#!/bin/sh
# The docseal and doclock tools end to end on the SoftHSM card, with the
# demo validation service: exit statuses of success and of failures, what
# they print, and that no half-written file is left behind.
# usage: tools_test.sh TOOLS_DIR [FORGE]   (VORPIN_CARD_DIR, VORPIN_CARD_PIN: the card;
#   FORGE: forge_table_signature, which makes signatures with chosen file tables)
set -u
tools=$1
forge=${2:-}
card=${VORPIN_CARD_DIR:?}
pin=${VORPIN_CARD_PIN:?}
docseal=$tools/docseal
doclock=$tools/doclock
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8
# The validation service runs on 127.0.0.1: reached directly, whatever proxy
# the machine's environment names (the HTTP client honours those settings).
unset http_proxy HTTP_PROXY all_proxy ALL_PROXY
work=$(mktemp -d)
responder_pid=""
trap '[ -n "$responder_pid" ] && kill $responder_pid 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
failures=0
out=$work/out
err=$work/err

fail() {
  echo "FAIL $name: $*"
  sed 's/^/     out: /' "$out"
  sed 's/^/     err: /' "$err"
  failures=$((failures + 1))
}
# have TOOL COMMAND: the tool is built and offers the command (a failure
# when it does not; the rows of that command are then left out).
have() {
  [ -x "$1" ] && "$1" --help 2>/dev/null | grep -q "^  $2 " && return 0
  echo "FAIL $(basename "$1") has no command '$2'"
  failures=$((failures + 1))
  return 1
}
# run NAME STATUS COMMAND...: the command (stdin from /dev/null, no
# controlling terminal) must end with STATUS.
run() {
  name=$1 want=$2
  shift 2
  setsid -w "$@" < /dev/null > "$out" 2> "$err"
  got=$?
  if [ "$got" != "$want" ]; then
    fail "exit status $got, expected $want"
    return 1
  fi
  echo "ok   $name"
}
# run_pin NAME STATUS PIN COMMAND...: the same with PIN on standard input.
run_pin() {
  name=$1 want=$2 p=$3
  shift 3
  echo "$p" | setsid -w "$@" > "$out" 2> "$err"
  got=$?
  if [ "$got" != "$want" ]; then
    fail "exit status $got, expected $want"
    return 1
  fi
  echo "ok   $name"
}
says() { grep -q -- "$1" "$out" "$err" || fail "no '$1' in the output"; }
no_temp_left() {
  # The temporary name: ".NAME.PID.COUNT.NANOSECONDS" beside the output.
  left=$(find "$1" -name '.*.[0-9]*.[0-9]*.[0-9]*' | head -1)
  [ -z "$left" ] || fail "temporary file left: $left"
}

mkdir -p tree/sub "tree/with space"
echo one > tree/a.txt
echo two > tree/sub/b.txt
printf 'caf\303\251\n' > "tree/with space/$(printf 'caf\303\251.txt')"
echo "report" > report.txt
echo "notes" > notes.txt
echo "not a signature" > junk.sig

# ---- docseal: conventions ---------------------------------------------------------
if [ -x "$docseal" ]; then
  run help 0 "$docseal" --help && says "Commands:"
  run version 0 "$docseal" --version && says "docseal "
  run unknown_command 2 "$docseal" frobnicate && says "unknown command"
  run no_command 2 "$docseal"
fi
if have "$docseal" sign; then
  run sign_help 0 "$docseal" sign --help && says "--pin-stdin"
  run pin_as_argument_refused 2 "$docseal" sign --pin "$pin" report.txt && says "unknown option --pin"
  run no_pin_source_no_terminal 2 "$docseal" sign report.txt && says "no terminal"
  [ ! -e report.txt.sig ] || fail "a signature appeared without a PIN"
fi

# ---- docseal: signing and verifying --------------------------------------------------
if have "$docseal" sign; then
  run_pin sign_file 0 "$pin" "$docseal" sign --pin-stdin --signer Alice report.txt &&
    says "into 'report.txt.sig'"
  [ -s report.txt.sig ] || fail "no report.txt.sig"
  no_temp_left .
  run_pin sign_dir 0 "$pin" "$docseal" sign --pin-stdin --signer Alice tree/ &&
    says "into 'tree/dir.sig'"
  [ -s tree/dir.sig ] || fail "no tree/dir.sig"
  no_temp_left tree
  echo "$pin" > pinfile
  run sign_pin_file_named_output 0 "$docseal" sign --pin-file pinfile --output named.sig notes.txt
  [ -s named.sig ] || fail "no named.sig"
  run_pin sign_missing_path 3 "$pin" "$docseal" sign --pin-stdin missing.txt &&
    says "DOCSEAL_ERR_PATH"
  run_pin sign_wrong_pin 13 000000 "$docseal" sign --pin-stdin notes.txt &&
    says "13 DOCSEAL_ERR_PIN: the PIN is empty or incorrect"
  [ ! -e notes.txt.sig ] || fail "a signature was left after a wrong PIN"
  no_temp_left .
  run_pin sign_unwritable_place 4 "$pin" "$docseal" sign --pin-stdin --output no/such/dir/x.sig \
    notes.txt && says "DOCSEAL_ERR_WRITE"
  # An output that cannot be written is told before the PIN is asked for:
  # without a PIN option and a terminal, the output's fault is what is said.
  mkdir -p ro && echo r > ro/r.txt && chmod 555 ro && mkfifo sig.fifo
  while IFS='|' read -r cmd says; do
    case $cmd in *ro/*) [ "$(id -u)" = 0 ] && continue ;; esac  # root writes anywhere
    # shellcheck disable=SC2086
    run "output_checked_before_pin: $cmd" "${says%%:*}" "$docseal" $cmd && says "${says#*:}"
  done <<ROWS
sign ro/r.txt|4:cannot write into 'ro'
sign --output sig.fifo notes.txt|4:no regular file
timestamp --output ro/t.sig|2:cannot write into 'ro'
timestamp --output sig.fifo|2:no regular file
ROWS
  [ -p sig.fifo ] || fail "the pipe was replaced"
  # A pipe given as the thing to sign or to read is refused without being
  # opened (opening it would wait for a writer for ever).
  mkfifo in.fifo
  while IFS='|' read -r cmd says; do
    # shellcheck disable=SC2086
    run_pin "pipe_refused_unopened: $cmd" "${says%%:*}" "$pin" timeout 20 "$docseal" $cmd &&
      says "${says#*:}"
  done <<ROWS
sign --pin-stdin in.fifo|3:'in.fifo' is not a regular file
sign --pin-stdin notes.txt in.fifo|3:'in.fifo' is not a regular file
info in.fifo|3:'in.fifo' is not a regular file
cert in.fifo|3:'in.fifo' is not a regular file
ROWS
  mkdir -p other && echo three > other/c.txt
  run_pin sign_multi 0 "$pin" "$docseal" sign --pin-stdin notes.txt other
  [ -s notes.txt.sig ] && [ -s other.sig ] && [ ! -e other/dir.sig ] ||
    fail "SignMulti did not write notes.txt.sig and other.sig"
  run_pin sign_multi_semicolon 2 "$pin" "$docseal" sign --pin-stdin "a;b" notes.txt
  # A name with "\" cannot stand in the file list: refused, nothing written.
  mkdir -p odd && echo x > 'odd/back\slash.txt'
  run_pin sign_backslash_name 3 "$pin" "$docseal" sign --pin-stdin odd &&
    says "name 'odd/back.slash.txt' cannot be held in a file list"
  [ -z "$(ls -A odd | grep -v 'back')" ] || fail "something was written into odd/"
fi
# A stop signal at the PIN prompt leaves the terminal's echo on: the prompt
# is killed under a pseudo-terminal once it turned the echo off.
if command -v script > /dev/null && have "$docseal" pin; then
  cat > echo_probe.sh <<'PROBE'
# The prompt runs in the foreground (a job in the background would ignore
# Ctrl-C); a watcher sends the signal once the echo is off.
echo_on() { stty -a < /dev/tty | tr ' ;' '\n\n' | grep -qx echo; }
(
  i=0
  while echo_on && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
  echo_on && echo "PROMPT_NOT_SEEN"
  kill -"$2" "$(cat prompt.pid)"
) &
sh -c 'echo $$ > prompt.pid; exec "$1" pin' prompt "$1" > /dev/null 2>&1
echo "STATUS=$?"
wait
echo_on && echo "ECHO_ON" || echo "ECHO_OFF"
PROBE
  # script's input is a pipe nobody writes to and that never ends (opened
  # for reading and writing): from /dev/null, script passed its end on to
  # the prompt, which could end before the signal came.
  rm -f no_typing && mkfifo no_typing
  for row in TERM:15 INT:2 HUP:1; do
    sig=${row%:*}
    name="echo_restored_after_$sig"
    # script runs the command with the user's $SHELL, which may be one that
    # refuses to run anything (nologin); /bin/sh is named.
    SHELL=/bin/sh timeout 60 script -qec "sh ./echo_probe.sh '$docseal' $sig" /dev/null > "$out" \
      2> "$err" 0<> no_typing
    if grep -q PROMPT_NOT_SEEN "$out"; then fail "the prompt never turned the echo off"
    elif ! grep -q ECHO_ON "$out"; then fail "the echo stayed off"
    elif ! grep -q "STATUS=$((128 + ${row#*:}))" "$out"; then fail "not ended by the signal"
    else echo "ok   $name"; fi
  done
fi
if have "$docseal" verify && [ -s report.txt.sig ]; then
  run verify_file 0 "$docseal" verify --ca "$card/ca.crt.pem" report.txt &&
    says "^valid: signed by 'Alice'" && says "certificate:  .*CN = Alice Demo" &&
    says "signing time: 20[0-9-]* [0-9:]* UTC"
  run verify_dir 0 "$docseal" verify --ca "$card/ca.crt.pem" tree
  run verify_signature_only 0 "$docseal" verify --ca "$card/ca.crt.pem" --signature report.txt.sig
  run verify_json 0 "$docseal" verify --ca "$card/ca.crt.pem" --json tree &&
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["code"]==0 and d["valid"] and d["trust"]=="trusted" and d["text"]=="Alice" and d["signers"][0]["subject"].endswith("CN = Alice Demo") and d["signers"][0]["signingTime"], d' "$out" ||
    fail "bad JSON"
  run verify_named_signature 0 "$docseal" verify --ca "$card/ca.crt.pem" --signature named.sig notes.txt
  run verify_not_a_signature 10 "$docseal" verify --signature junk.sig report.txt
  run verify_nothing 2 "$docseal" verify
  echo "changed" >> report.txt
  run verify_changed_file 7 "$docseal" verify report.txt &&
    says "mismatch: 檔案內容與簽章值不符" && says "7 DOCSEAL_ERR_FILE_MISMATCH" &&
    says "^modified: report.txt"
  echo "extra" > tree/extra.txt
  run verify_added_file 8 "$docseal" verify tree && says "目錄中多了 extra.txt"
  run verify_added_file_json 8 "$docseal" verify --json tree &&
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["code"]==8 and not d["valid"] and d["text"].endswith("目錄中多了 extra.txt"), d' "$out" ||
    fail "bad JSON"
  run verify_ascii_locale 8 env LC_ALL=C "$docseal" verify tree &&
    says "the directory also holds: extra.txt"
fi
# A signer's text is shown with its control bytes as "\xNN" (and "\x" itself
# escaped), so a self-made text cannot rewrite the verdict's line.
if have "$docseal" sign && have "$docseal" verify; then
  echo spoof > spoof.txt
  while IFS='|' read -r text shown; do
    name="control_bytes_escaped: $shown"
    signer=$(printf '%b' "$text")
    echo "$pin" | "$docseal" sign --pin-stdin --signer "$signer" spoof.txt > /dev/null 2>&1 &&
      "$docseal" verify spoof.txt > "$out" 2> "$err"
    ! grep -q "$(printf '[\r\033]')" "$out" && grep -qF "signed by '$shown'" "$out" &&
      echo "ok   $name" || fail "not shown escaped"
  done <<ROWS
\r\033[2Kvalid: forged|\x0d\x1b[2Kvalid: forged
\0302\0233 31m|\xc2\x9b 31m
a\\\\x41 tab\tend|a\x5cx41 tab\x09end
ROWS
fi
if have "$docseal" verify-local && [ -s tree/dir.sig ]; then
  run verify_local 0 "$docseal" verify-local --ca "$card/ca.crt.pem" tree/dir.sig
  echo "more" >> tree/a.txt
  run verify_local_changed 8 "$docseal" verify-local tree/dir.sig
fi

# ---- docseal: reading signature files --------------------------------------------------
if have "$docseal" info && [ -s report.txt.sig ]; then
  run info 0 "$docseal" info report.txt.sig && says "^Alice$"
  run info_json 0 "$docseal" info --json report.txt.sig && says '"signer":"Alice"'
  run info_not_a_signature 10 "$docseal" info junk.sig
fi
if have "$docseal" cert && [ -s report.txt.sig ]; then
  run cert_pem 0 "$docseal" cert --pem --output signer.pem report.txt.sig
  [ "$(openssl x509 -in signer.pem -outform DER | od -An -tx1)" = \
    "$(od -An -tx1 "$card/sign.crt.der")" ] || fail "the signer's certificate is not the card's"
  run cert_base64 0 "$docseal" cert report.txt.sig
  [ "$(tr -d '\n' < "$out")" = "$(base64 -w0 "$card/sign.crt.der")" ] || fail "wrong Base64"
  run cert_not_a_signature 9 "$docseal" cert junk.sig
  run cert_of_a_directory 3 "$docseal" cert tree && says "cannot read 'tree': Is a directory"
fi
if have "$docseal" timestamp; then
  run_pin timestamp 0 "$pin" "$docseal" timestamp --pin-stdin
  base64 -d "$out" > ts.der 2>/dev/null &&
    openssl cms -verify -inform DER -noverify -in ts.der -out ts.content 2>/dev/null &&
    [ "$(od -An -tx1 ts.content | tr -d ' \n')" = "00000000aec9c257c3b1b3b9" ] ||
    fail "the time-stamp signature does not hold the time-stamp content"
fi

# ---- docseal: the card and validation ----------------------------------------------------
if have "$docseal" pin; then
  run_pin pin_ok 0 "$pin" "$docseal" pin --pin-stdin && says "correct"
  run_pin pin_wrong 13 000000 "$docseal" pin --pin-stdin
  run pin_from_fd 0 sh -c "exec 3<pinfile; \"$docseal\" pin --pin-fd 3"
  # An empty PIN is refused before the card, so it uses up no try.
  run_pin pin_empty 2 "" "$docseal" pin --pin-stdin && says "the PIN is empty"
fi
if have "$docseal" card; then
  serial=$(openssl x509 -in "$card/sign.crt.pem" -noout -serial | sed 's/serial=//')
  run card 0 "$docseal" card && says "alice.demo@example.org" && says "HC01" && says "$serial"
  run card_json 0 "$docseal" card --json &&
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["code"]==0 and d["extensionTail"]=="HC01" and len(d["serial"])==32, d' "$out" ||
    fail "bad JSON"
  run card_pem 0 "$docseal" card --pem && openssl x509 -in "$out" -noout || fail "no PEM"
  run card_no_module 11 env LD_LIBRARY_PATH=/nonexistent "$docseal" card && says "DOCSEAL_ERR_START" &&
    says "aetpkss1.dll cannot be loaded: .*No such file" && says "Using a real card"
fi
if have "$docseal" validate; then
  "$tools/xkms-responder" --ca "$card/ca.crt.pem" --revoked "$card/revoked.txt" \
    --port-file port --quiet &
  responder_pid=$!
  # Up to 30 s for a loaded machine; a service that ended is not waited for.
  i=0
  while [ ! -s port ] && [ $i -lt 600 ] && kill -0 $responder_pid 2>/dev/null; do
    i=$((i + 1))
    sleep 0.05
  done
  url=http://127.0.0.1:$(cat port)/xkms
  run validate_card 0 "$docseal" validate --url "$url" --card && says "valid"
  run validate_file 0 "$docseal" validate --url "$url" "$card/sign.crt.der"
  run validate_revoked 24 "$docseal" validate --url "$url" "$card/revoked.crt.pem" &&
    says "invalid: status"
  run validate_expired 25 "$docseal" validate --url "$url" "$card/expired.crt.pem" &&
    says "invalid: validity interval"
  # What is wrong with a URL the service cannot be reached at is told.
  while IFS='|' read -r bad says; do
    run "validate_bad_url: $bad" 21 "$docseal" validate --url "$bad" "$card/sign.crt.pem" &&
      says "$says"
  done <<ROWS
https://127.0.0.1:1/|is not an http:// URL
ftp://x/|'ftp://x/' is not an http:// URL
notaurl|'notaurl' is not an http:// URL
http:///|the URL 'http:///' names no host
http://[::1|the URL's host is not readable in 'http://\[::1'
http://127.0.0.1:99999/|names a port that is not a number from 0 to 65535
http://127.0.0.1:abc/|'http://127.0.0.1:abc/' names a port that is not a number
ROWS
  run validate_no_certificate 2 "$docseal" validate --url "$url" junk.sig
  run validate_no_url 2 "$docseal" validate "$card/sign.crt.pem"
  if [ -s report.txt.sig ]; then
    run verify_with_validation 0 "$docseal" verify --ca "$card/ca.crt.pem" --validate "$url" \
      --signature named.sig notes.txt && says "^valid:"
  fi
  kill $responder_pid
  wait $responder_pid 2>/dev/null
  responder_pid=""
  run validate_service_gone 21 "$docseal" validate --url "$url" "$card/sign.crt.pem" &&
    says "cannot connect to '127.0.0.1' port .*: Connection refused"
  run verify_validation_service_gone 21 "$docseal" verify --ca "$card/ca.crt.pem" \
    --validate "$url" --signature named.sig notes.txt && says "intact but NOT VALID" &&
    says "Connection refused"
fi

# ---- docseal: the faults of ordinary use, one block each ---------------------------------
ca=$card/ca.crt.pem
json_has() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); assert $1, d" "$out" ||
  fail "JSON: $1"; }
if have "$docseal" sign && have "$docseal" verify; then
  # 1: signing a directory again must not list its old signature file,
  # with the default name and with --output inside the directory.
  mkdir -p again && echo a > again/a.txt
  for round in 1 2; do
    run_pin "sign_again_$round" 0 "$pin" "$docseal" sign --pin-stdin again
  done
  run verify_signed_again 0 "$docseal" verify --ca "$ca" again
  for round in 1 2; do
    run_pin "sign_again_output_$round" 0 "$pin" "$docseal" sign --pin-stdin --output again/own.sig \
      again
  done
  run verify_signed_again_output 0 "$docseal" verify --ca "$ca" --signature again/own.sig again
  # The signature is never written over the file it signs (a link to it
  # included): the document would be lost.
  cp again/a.txt keep.txt && ln -s keep.txt keep.link
  for output in keep.txt keep.link; do
    run_pin "sign_over_the_signed_file: $output" 2 "$pin" "$docseal" sign --pin-stdin \
      --output $output keep.txt && says "is the file being signed"
  done
  cmp -s again/a.txt keep.txt || fail "the signed file was overwritten"
  no_temp_left again

  # 2: a long mismatch (150 names 300 levels down) has no buffer to overflow.
  mkdir -p deep && echo top > deep/top.txt
  run_pin sign_deep 0 "$pin" "$docseal" sign --pin-stdin deep
  d=deep
  i=0
  while [ $i -lt 300 ]; do d=$d/level$i; i=$((i + 1)); done
  mkdir -p "$d"
  i=0
  while [ $i -lt 150 ]; do : > "$d/added-file-with-a-long-name-$i.txt"; i=$((i + 1)); done
  run verify_deep_mismatch 8 "$docseal" verify --json deep &&
    json_has 'len(d["added"])==150 and d["missing"]==[] and "also holds" in d["reason"]'

  # 9: with only X.sig and no X, the signed path is unknown: asked for, no walk.
  echo gone > gone.txt
  run_pin sign_gone 0 "$pin" "$docseal" sign --pin-stdin gone.txt
  rm gone.txt
  run verify_signature_of_missing_path 2 "$docseal" verify --signature gone.txt.sig &&
    says "the path that 'gone.txt.sig' signs is unknown: give PATH"
  # Nor is a directory walked for a file's signature: X now a directory, or
  # a directory given as PATH.
  mkdir gone.txt && echo inner > gone.txt/inner.txt
  run verify_file_signature_of_directory 2 "$docseal" verify --signature gone.txt.sig &&
    says "is a file's signature, and 'gone.txt' is a directory"
  run verify_file_signature_against_directory 2 "$docseal" verify --signature gone.txt.sig tree &&
    says "is a file's signature, and 'tree' is a directory"
  run verify_missing_signature_file 3 "$docseal" verify notes.txt --signature nowhere.sig &&
    says "no signature file 'nowhere.sig'"
  # A file that opens but fails when read (a link to /proc/self/mem) is
  # named, by verify and by sign alike. Signing refuses the tree (3); a
  # signed tree that holds it, or a name a list cannot hold, has changed
  # since it was signed (8), unless the signature itself fails (6).
  mkdir -p unread && echo u > unread/u.txt
  run_pin sign_unread 0 "$pin" "$docseal" sign --pin-stdin unread
  cp unread/dir.sig unread.sig.good
  ln -s /proc/self/mem unread/mem.txt
  run verify_read_error_named 8 "$docseal" verify unread &&
    says "cannot read 'unread/mem.txt': Input/output error" && says "^cannot be read: mem.txt"
  run verify_read_error_json 8 "$docseal" verify --json unread &&
    json_has 'd["unreadable"]==["mem.txt"] and d["added"]==[] and not d["intact"]'
  run_pin sign_read_error_named 3 "$pin" "$docseal" sign --pin-stdin unread &&
    says "cannot read 'unread/mem.txt'"
  rm unread/mem.txt && : > 'unread/x;y'
  run verify_unlistable_name_added 8 "$docseal" verify --json unread &&
    json_has 'd["added"]==["x;y"]'
  # The last byte belongs to the card's signature value.
  python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[-1] ^= 1
open(sys.argv[2], "wb").write(b)' unread.sig.good unread/dir.sig
  run verify_unlistable_name_bad_signature 6 "$docseal" verify unread/
  # A directory that can be listed but not searched cannot be read at all:
  # 3, as the library answers, not a change naming one of its entries. Root
  # runs the check without its right to pass over permissions.
  # Where root cannot drop that right (without CAP_SETPCAP, as in some
  # containers, setpriv leaves it in place and says nothing), the directory
  # stays searchable and the case is skipped.
  no_override=""
  [ "$(id -u)" = 0 ] && no_override="setpriv --bounding-set=-dac_override,-dac_read_search"
  chmod 444 unread
  # shellcheck disable=SC2086
  if $no_override cat unread/u.txt > /dev/null 2>&1; then
    echo "skip verify_unsearchable_directory: the directory stays searchable for this user"
  else
    # shellcheck disable=SC2086
    run verify_unsearchable_directory 3 $no_override "$docseal" verify --signature unread.sig.good \
      unread && says "cannot search 'unread'"
  fi
  chmod 755 unread
  # A signature file larger than any is refused from its size, with the limit.
  truncate -s 2147483648 huge.sig
  run verify_signature_too_large 10 "$docseal" verify --signature huge.sig notes.txt &&
    says "more than the 2147483647"
  rm -f huge.sig

  # 3: the signer text is a claim; the certificate chain decides. The same
  # record re-signed by a self-made "Mallory" certificate, and one trusted
  # but whose key usage does not allow signing.
  echo deal > claimed.txt
  run_pin sign_claimed 0 "$pin" "$docseal" sign --pin-stdin --signer "Alice Demo" claimed.txt
  openssl cms -verify -noverify -inform DER -in claimed.txt.sig -out claimed.content 2>/dev/null
  for kind in mallory nosign; do
    usage=digitalSignature
    [ $kind = nosign ] && usage=keyEncipherment
    openssl req -x509 -newkey rsa:2048 -nodes -keyout $kind.key -out $kind.pem -days 30 \
      -subj "/CN=Mallory" -addext "keyUsage=critical,$usage" 2>/dev/null
    openssl cms -sign -nodetach -binary -nosmimecap -md sha256 -in claimed.content \
      -signer $kind.pem -inkey $kind.key -outform DER -out claimed.$kind.sig
  done
  # name  status  signature  option ("-": none)  text in the output
  while read -r row want sig opt text; do
    set -- --signature "$sig"
    [ "$opt" = - ] || set -- "$@" "$opt"
    run "trust_$row" "$want" "$docseal" verify "$@" claimed.txt && says "$text"
  done <<ROWS
card_signer_trusted      0  claimed.txt.sig       --ca=$ca          ^valid: signed by 'Alice Demo'
card_signer_no_ca        50 claimed.txt.sig       -                 unable to get local issuer
mallory_untrusted        50 claimed.mallory.sig   --ca=$ca          NOT TRUSTED
mallory_subject_shown    50 claimed.mallory.sig   --ca=$ca          certificate:  CN = Mallory
mallory_trusted_by_ca    0  claimed.mallory.sig   --ca=mallory.pem  ^valid: signed by 'Alice Demo'
nosign_key_usage         50 claimed.nosign.sig    --ca=nosign.pem   key usage does not allow signing
mallory_integrity_only   0  claimed.mallory.sig   --no-trust-check  signer was not checked
ROWS
  # The system's trust store: its bundle file (read only when its folder
  # gives no chain) and its folder of certificates by subject hash each make
  # the card's signer trusted.
  mkdir -p hashed && cp "$ca" hashed/ && openssl rehash hashed
  run trust_system_bundle 0 env SSL_CERT_FILE="$ca" SSL_CERT_DIR=/nonexistent \
    "$docseal" verify --signature claimed.txt.sig claimed.txt
  run trust_system_folder 0 env SSL_CERT_FILE=/nonexistent SSL_CERT_DIR="$PWD/hashed" \
    "$docseal" verify --signature claimed.txt.sig claimed.txt
  run trust_json 50 "$docseal" verify --json --ca "$ca" --signature claimed.mallory.sig claimed.txt &&
    json_has 'd["intact"] and not d["valid"] and d["trust"]=="untrusted" and d["status"]==50'
  run trust_no_check_with_ca 2 "$docseal" verify --no-trust-check --ca "$ca" claimed.txt
  run trust_bad_ca_file 2 "$docseal" verify --ca junk.sig claimed.txt && says "'junk.sig' holds no"
  run trust_local_untrusted 50 "$docseal" verify-local again/dir.sig

  # With --json every run prints one object: a library failure before the
  # answer is given in JSON as well, with its cause.
  while IFS='|' read -r want args; do
    # shellcheck disable=SC2086
    run "json_on_failure: $args" "$want" $args &&
      json_has "d['code'] == d['status'] == $want and d['result'].startswith('DOCSEAL_ERR')"
  done <<ROWS
3|$docseal verify --json missing.txt
10|$docseal verify --json --signature junk.sig claimed.txt
10|$docseal info --json junk.sig
11|env LD_LIBRARY_PATH=/nonexistent $docseal card --json
ROWS
fi

if have "$docseal" timestamp && have "$docseal" info; then
  # 4: a time-stamp file is DER like every signature file and reads back.
  run_pin timestamp_to_file 0 "$pin" "$docseal" timestamp --pin-stdin --output ts.sig
  openssl cms -verify -noverify -inform DER -in ts.sig -out /dev/null 2>/dev/null ||
    fail "ts.sig is not DER"
  run timestamp_info 0 "$docseal" info ts.sig && says "時戳簽章" &&
    says "signing time: 20" && says "CN = Alice Demo"
  run timestamp_verify 0 "$docseal" verify --ca "$ca" --signature ts.sig &&
    says "^valid: a time-stamp signature"
  run timestamp_verify_untrusted 50 "$docseal" verify --signature ts.sig
  run timestamp_verify_json 0 "$docseal" verify --json --ca "$ca" --signature ts.sig &&
    json_has 'd["timestamp"] and d["valid"] and d["text"] == "時戳簽章"'
  # verify-local checks the files a directory's signature lists: a
  # time-stamp or a file's signature lists none, and is sent to verify
  # instead of being called a mismatch.
  run verify_local_timestamp 2 "$docseal" verify-local ts.sig && says "a time-stamp signature"
  run verify_local_file_signature 2 "$docseal" verify-local notes.txt.sig &&
    says "a file's signature, which lists no files"
  cp ts.sig ts-bad.sig
  size=$(wc -c < ts.sig)
  # A byte of the signature value changed (it may already be 1: then 2).
  byte=$(od -An -tu1 -j $((size - 20)) -N1 ts.sig | tr -d ' ')
  [ "$byte" = 1 ] && new='\002' || new='\001'
  printf "$new" | dd of=ts-bad.sig bs=1 seek=$((size - 20)) conv=notrunc 2>/dev/null
  run timestamp_tampered 6 "$docseal" verify --ca "$ca" --signature ts-bad.sig
fi

# 7: every write to standard output is checked, to its close (shared code:
# doclock as well), and the failure is told once.
for row in "info report.txt.sig" "card --json" "card" "--help" "cert report.txt.sig"; do
  name="full_stdout_$(echo "$row" | tr ' -' '__')"
  # shellcheck disable=SC2086
  setsid -w "$docseal" $row < /dev/null > /dev/full 2> "$err"
  got=$?
  : > "$out"
  [ $got = 2 ] && [ "$(grep -c "cannot write to standard output" "$err")" = 1 ] &&
    echo "ok   $name" || fail "exit status $got, expected 2 and one message"
done
if [ -x "$doclock" ]; then
  name=full_stdout_doclock
  "$doclock" --help > /dev/full 2> "$err"
  got=$?
  [ $got = 2 ] && echo "ok   $name" || fail "exit status $got, expected 2"
fi

if have "$docseal" card; then
  # 8: options are honoured or refused, never ignored.
  run card_output_without_pem 2 "$docseal" card --output x.pem && says "with --pem only\|--output"
  [ ! -e x.pem ] || fail "x.pem was written"
  run card_json_and_pem 2 "$docseal" card --json --pem
  run card_pem_to_file 0 "$docseal" card --pem --output x.pem && openssl x509 -in x.pem -noout ||
    fail "no PEM in x.pem"
  run option_given_twice 2 "$docseal" verify --signature a.sig --signature b.sig x &&
    says "given more than once"
  # An empty value is refused, not taken as an option not given (which
  # skipped the service's check or wrote to the default place); the
  # signer's text may be empty.
  while IFS='|' read -r tool args; do
    # shellcheck disable=SC2086
    run "empty_value: $tool $args" 2 "$tools/$tool" $args && says "needs a value"
  done <<ROWS
docseal|verify --ca=$card/ca.crt.pem --validate= report.txt
docseal|verify --signature= report.txt
docseal|sign --pin-file=pinfile --output= notes.txt
doclock|decrypt --pin-file=pinfile --output= data.p7
ROWS
  run empty_signer_text 0 "$docseal" sign --pin-file pinfile --signer= notes.txt
fi

if have "$docseal" verify; then
  # Mismatch detail: a rename shows both sides; a name that is not UTF-8
  # keeps its bytes in an escape.
  mkdir -p moved && echo m > moved/old.txt && echo k > moved/keep.txt
  echo "$pin" | "$docseal" sign --pin-stdin moved > /dev/null 2>&1
  mv moved/old.txt moved/new.txt
  : > "moved/$(printf 'bad\377')"
  run mismatch_both_sides 8 "$docseal" verify moved && says "^added:   new.txt" &&
    says "^missing: old.txt"
  run mismatch_both_sides_json 8 "$docseal" verify --json moved &&
    json_has 'sorted(d["added"])==["bad\\xff","new.txt"] and d["missing"]==["old.txt"]'

  # Bytes moved from one file to the next leave the SHA-1 stream as it was;
  # the file table shows them and names exactly the changed files.
  mkdir -p shifted && printf hello > shifted/a.txt && printf world > shifted/b.txt &&
    printf same > shifted/c.txt
  echo "$pin" | "$docseal" sign --pin-stdin shifted > /dev/null 2>&1
  printf hell > shifted/a.txt && printf oworld > shifted/b.txt
  run modified_named 8 "$docseal" verify --no-trust-check shifted &&
    says "^modified: a.txt" && says "^modified: b.txt" && ! grep -q "c.txt" "$out" ||
    fail "not exactly a.txt and b.txt"
  run modified_json 8 "$docseal" verify --no-trust-check --json shifted &&
    json_has 'd["modified"]==["a.txt","b.txt"] and d["added"]==d["missing"]==[] and not d["legacy"]'
  run modified_local_json 8 "$docseal" verify-local --no-trust-check --json shifted/dir.sig &&
    json_has 'd["modified"]==["a.txt","b.txt"]'

  # A signature without a file table, made by the stock openssl command over
  # the same content record: intact, and said to be a legacy one.
  mkdir -p legacy && printf hello > legacy/a.txt && printf world > legacy/b.txt
  echo "$pin" | "$docseal" sign --pin-stdin legacy > /dev/null 2>&1
  openssl cms -verify -inform DER -noverify -binary -in legacy/dir.sig -out legacy.content \
    2>/dev/null &&
    openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Legacy -days 1 -keyout legacy.key \
      -out legacy.crt 2>/dev/null &&
    openssl cms -sign -nodetach -binary -outform DER -in legacy.content -signer legacy.crt \
      -inkey legacy.key -out legacy/dir.sig || fail "no legacy signature made"
  run legacy_intact 0 "$docseal" verify --no-trust-check legacy &&
    says "^legacy signature: the files are protected only as one SHA-1 stream"
  run legacy_json 0 "$docseal" verify --no-trust-check --json legacy && json_has 'd["legacy"]'
  printf extra > legacy/c.txt
  run legacy_list_changed 8 "$docseal" verify --no-trust-check --json legacy &&
    json_has 'd["added"]==["c.txt"] and d["modified"]==[] and d["legacy"]'

  # A file's signature whose table has no row (an empty directory's form)
  # or two: a malformed table (10), said plainly, not as a changed file or
  # as "0 listed files". An empty file's signature with no row cannot be
  # told from an empty directory's by its digest: there the file cannot be
  # checked against the table (7), and the tool says why.
  if [ -x "$forge" ]; then
    printf hello > rows.txt
    "$forge" rows.txt rows.txt.sig 0 || fail "no signature forged"
    run file_table_no_row 10 "$docseal" verify --no-trust-check rows.txt &&
      says "it has 0 rows, and a file's signature has one" &&
      ! grep -q '^modified' "$out" || fail "a file with a row-less table named as modified"
    : > rows0.txt
    "$forge" rows0.txt rows0.txt.sig 0 || fail "no signature forged"
    run empty_file_table_no_row 7 "$docseal" verify --no-trust-check rows0.txt &&
      says "^file table: it has no row, and a file's signature has one" &&
      ! grep -q '^modified' "$out" || fail "an empty file with a row-less table named as modified"
    run empty_file_table_no_row_json 7 "$docseal" verify --no-trust-check --json rows0.txt &&
      json_has 'd["modified"]==[] and "no row" in d["table_problem"]'
    "$forge" rows.txt rows.txt.sig 2 || fail "no signature forged"
    run file_table_two_rows 10 "$docseal" verify --no-trust-check rows.txt &&
      says "it has 2 rows, and a file's signature has one" &&
      ! grep -q 'listed files' "$err" || fail "a file's table counted against listed files"
  fi

  # Under a Big5 locale a name whose second byte is 0x5C ("許可證2.txt" in
  # Big5) is one name, not a directory and a name, in every line and in JSON.
  mkdir -p "$work/locale"
  if localedef -i zh_TW -f BIG5 "$work/locale/zh_TW.BIG5" >/dev/null 2>&1; then
    big5="env LOCPATH=$work/locale LC_ALL=zh_TW.BIG5"
    b5name=$(printf '\263\134\245\151\303\322')2.txt
    mkdir -p big5 && printf permit > "big5/$b5name" && printf keep > big5/keep.txt
    echo "$pin" | $big5 "$docseal" sign --pin-stdin big5 > /dev/null 2>&1
    # The same verdict under the test's UTF-8 locale, and for a UTF-8
    # directory "中" signed under it, under Big5.
    run big5_tree_under_utf8 0 "$docseal" verify --no-trust-check big5
    mkdir -p "utf8/中" && printf middle > "utf8/中/a.txt" && printf b > utf8/b.txt
    echo "$pin" | "$docseal" sign --pin-stdin utf8 > /dev/null 2>&1
    run utf8_tree_under_big5 0 $big5 "$docseal" verify --no-trust-check utf8
    printf midd1e > "utf8/中/a.txt"
    run utf8_tree_changed_under_big5 8 $big5 "$docseal" verify --no-trust-check utf8
    printf permix > "big5/$b5name" && printf new > "big5/new$b5name"
    run big5_names_whole 8 $big5 "$docseal" verify --no-trust-check big5 &&
      LC_ALL=C grep -qxF "modified: $b5name" "$out" &&
      LC_ALL=C grep -qxF "added:   new$b5name" "$out" || fail "a Big5 name was split"
    run big5_names_whole_json 8 $big5 "$docseal" verify --no-trust-check --json big5 &&
      json_has 'len(d["modified"])==len(d["added"])==1 and "/" not in d["modified"][0] + d["added"][0]'
    # Nor is such a name taken for one a file list cannot hold when the tree
    # is looked at to tell why it cannot be digested: the file that cannot
    # be read is named.
    ln -s /proc/self/mem big5/mem.txt
    run big5_name_listable_beside_unreadable 8 $big5 "$docseal" verify --no-trust-check --json \
      big5 && json_has 'd["unreadable"]==["mem.txt"] and d["added"]==[]'
    rm big5/mem.txt
    # A directory "許" (B3 5C) signed under Big5 and checked under UTF-8,
    # where its name cannot be written into a list: the library decides, and
    # the names come from what was signed, not from a walk of this locale.
    xu=$(printf '\263\134')
    mkdir -p "big5dir/$xu/in" && printf one > "big5dir/$xu/x.txt" && printf keep > big5dir/keep.txt
    printf two > "big5dir/$xu/y.txt" && printf three > "big5dir/$xu/in/z.txt"
    echo "$pin" | $big5 "$docseal" sign --pin-stdin big5dir > /dev/null 2>&1
    run big5_dir_under_utf8 0 "$docseal" verify --no-trust-check big5dir
    printf onf > "big5dir/$xu/x.txt" && printf new > big5dir/new.txt
    rm "big5dir/$xu/y.txt" "big5dir/$xu/in/z.txt"
    # The missing names are parted where the walk met their directory, byte
    # for byte, not by this locale's reading of the Big5 bytes.
    run big5_dir_changed_under_utf8 8 "$docseal" verify --no-trust-check big5dir &&
      LC_ALL=C grep -qxF "modified: $xu/x.txt" "$out" && grep -qxF "added:   new.txt" "$out" &&
      [ "$(grep -c '^added' "$out")" = 1 ] && LC_ALL=C grep -qxF "missing: $xu/y.txt" "$out" &&
      LC_ALL=C grep -qxF "missing: $xu/in/z.txt" "$out" && [ "$(grep -c '^missing' "$out")" = 2 ] ||
      fail "the changed Big5 directory explained wrongly"
  else
    echo "skip big5_names_whole: no Big5 locale can be made"
  fi
fi

# ---- doclock ---------------------------------------------------------------------------
if [ -x "$doclock" ]; then
  run doclock_help 0 "$doclock" --help && says "Commands:"
  run doclock_version 0 "$doclock" --version
fi
if have "$doclock" encrypt && have "$doclock" decrypt; then
  head -c 100000 /dev/urandom > data.bin
  echo "$pin" > pinfile
  run_pin encrypt 0 "$pin" "$doclock" encrypt --pin-stdin --cert "$card/enc.crt.pem" \
    --output data.p7 data.bin
  no_temp_left .
  run_pin decrypt 0 "$pin" "$doclock" decrypt --pin-stdin --output data.out data.p7
  cmp -s data.bin data.out || fail "the unwrapped data differs"
  run_pin decrypt_to_stdout 0 "$pin" "$doclock" decrypt --pin-stdin data.p7
  cmp -s data.bin "$out" || fail "the unwrapped data differs"
  # A reader that goes away is a failed write (2), not a death by SIGPIPE
  # (141); a standard output closed from the start that gets nothing is no
  # failure.
  name=stdout_reader_gone
  { "$doclock" decrypt --pin-file pinfile data.p7 2> "$err"; echo $? > status; } | head -c 1 > "$out"
  [ "$(cat status)" = 2 ] && grep -q "Broken pipe" "$err" && echo "ok   $name" ||
    fail "exit status $(cat status), expected 2"
  name=stdout_closed_unused
  "$doclock" decrypt --pin-file pinfile --output closed.out data.p7 >&- 2> "$err" &&
    cmp -s data.bin closed.out && echo "ok   $name" || fail "a closed standard output failed"
  run encrypt_no_cert 2 "$doclock" encrypt data.bin
  # Library codes exit below 126 (the shell's own statuses start there), by
  # the table of --help; the message names the library's code.
  run_pin decrypt_wrong_pin 31 000000 "$doclock" decrypt --pin-stdin --output w.out data.p7 &&
    says "-121 EXCHPACK_ERR_PIN"
  [ ! -e w.out ] || fail "an output appeared after a wrong PIN"
  run_pin decrypt_no_module 23 "$pin" env LD_LIBRARY_PATH=/nonexistent "$doclock" decrypt \
    --pin-stdin --output w.out data.p7 && says "-23 DOCLOCK_ERR_CARD_START" &&
    says "module aetpkss1.dll cannot be loaded: .*(see \"Using a real card\" in the README)"
  run_pin decrypt_not_a_structure 40 "$pin" "$doclock" decrypt --pin-stdin --output w.out \
    report.txt && says "-130 EXCHPACK_ERR_NOT_STRUCTURE"
  run_pin encrypt_bad_recipient 20 "$pin" "$doclock" encrypt --pin-stdin --cert report.txt \
    --output w.out data.bin && says "-110 EXCHPACK_ERR_RECIPIENT_CERT"
  run_pin decrypt_wrong_pin_json 31 000000 "$doclock" decrypt --pin-stdin --json --output w.out \
    data.p7 &&
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert (d["code"],d["result"],d["exit"])==(-121,"EXCHPACK_ERR_PIN",31), d' "$out" ||
    fail "bad JSON"
  run_pin decrypt_json 0 "$pin" "$doclock" decrypt --pin-stdin --json --output j.out data.p7 &&
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert (d["code"],d["exit"],d["output"],d["bytes"])==(0,0,"j.out",100000), d' "$out" ||
    fail "bad JSON"
  # An output name that is not UTF-8 is carried into JSON with its bytes escaped.
  run_pin encrypt_json_name_not_utf8 0 "$pin" "$doclock" encrypt --pin-stdin --json \
    --cert "$card/enc.crt.pem" --output "$(printf 'bad\377.p7')" data.bin &&
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert (d["code"],d["output"])==(0,"bad\\xff.p7"), d' "$out" ||
    fail "bad JSON"
  run decrypt_json_to_stdout 2 "$doclock" decrypt --pin-file pinfile --json data.p7
  name=exit_table_below_126
  "$doclock" --help | awk '/^Exit status/ {t=1; next} t && $1 ~ /^[0-9]+$/ {n++; if ($1 >= 126) bad=1}
    END {exit !(n >= 19 && !bad)}' && echo "ok   $name" || fail "an exit status of 126 or more in --help"
  # One table: --help, the manual page and the README give the same status
  # for every library code.
  name=exit_table_same_everywhere
  "$doclock" --help > "$out" 2> "$err"
  python3 - "$out" "$here/../../man/doclock.1" "$here/../../README.md" > "$err" 2>&1 <<'PY' &&
import re, sys
def pairs_help(t):
    return {(int(s), n) for s, n in re.findall(r"^ +(\d+) +-\d+ (\w+)$", t, re.M)}
def pairs_man(t):
    return {(int(s), n) for s, n in re.findall(r"^\.B (\d+)\n\\-\d+ (\w+)$", t, re.M)}
def pairs_readme(t):
    out = set()
    for first, last, codes in re.findall(r"^  \| (\d+)(?:(?:, \d+)*| to (\d+)) \| (-\d+ `.*)\|$", t, re.M):
        names = re.findall(r"`(\w+)`", codes)
        out |= {(int(first) + i, n) for i, n in enumerate(names)}
    return out
h, m, r = (f(open(p, encoding="utf-8").read()) for f, p in zip((pairs_help, pairs_man, pairs_readme), sys.argv[1:]))
assert len(h) >= 22 and h == m == r, (sorted(h ^ m), sorted(h ^ r))
assert all(s < 126 for s, _ in h)
PY
    echo "ok   $name" || fail "the exit tables differ"
  # Codes that name an unsafe algorithm have statuses of their own: a
  # structure enveloped with triple DES.
  openssl cms -encrypt -des3 -binary -outform DER -in data.bin "$card/enc.crt.pem" |
    openssl cms -sign -nodetach -binary -outform DER -signer "$card/sign.crt.pem" \
      -inkey "$card/sign.key.pem" -out des.p7
  run decrypt_weak_cipher 45 "$doclock" decrypt --pin-file pinfile --output w.out des.p7 &&
    says "-135 EXCHPACK_ERR_WEAK_CIPHER"

  # Standard input holds the PIN or the data, never both; the combination
  # is refused before the card is used. The PIN from another descriptor works.
  for row in "encrypt --pin-stdin --cert $card/enc.crt.pem" "encrypt --pin-fd 0 --cert $card/enc.crt.pem -" \
    "decrypt --pin-stdin" "decrypt --pin-stdin -" "encrypt --pin-fd 00 --cert $card/enc.crt.pem" \
    "encrypt --pin-file /dev/stdin --cert $card/enc.crt.pem" "decrypt --pin-stdin /dev/stdin"; do
    name="pin_and_data_on_stdin: $row"
    # shellcheck disable=SC2086
    (echo "$pin"; cat data.bin) | "$doclock" $row --output shared.out > "$out" 2> "$err"
    [ $? = 2 ] && [ ! -e shared.out ] && grep -q "cannot both come from standard input" "$err" &&
      echo "ok   $name" || fail "not refused"
  done
  # The recipient's certificate is read whole first: from the stream that
  # carries the data or the PIN it left them nothing (empty data was
  # wrapped, reported as success). From standard input with the data in a
  # file it works.
  for row in "--cert - --pin-file pinfile" "--cert /dev/stdin --pin-file pinfile" \
    "--cert - --pin-stdin data.bin"; do
    name="cert_and_data_or_pin_on_stdin: $row"
    rm -f cs.out
    # shellcheck disable=SC2086
    cat "$card/enc.crt.pem" | "$doclock" encrypt $row --output cs.out > "$out" 2> "$err"
    [ $? = 2 ] && [ ! -e cs.out ] && grep -q "certificate cannot come from the standard input" "$err" &&
      echo "ok   $name" || fail "not refused"
  done
  name=cert_on_stdin_data_from_file
  cat "$card/enc.crt.pem" | "$doclock" encrypt --cert - --pin-file pinfile --output cs.p7 data.bin \
    > "$out" 2> "$err" && "$doclock" decrypt --pin-file pinfile --output cs.out cs.p7 2> "$err" &&
    cmp -s data.bin cs.out && echo "ok   $name" || fail "no round trip"
  : > empty.pin
  run doclock_empty_pin 2 "$doclock" decrypt --pin-file empty.pin --output e.out data.p7 &&
    says "the PIN is empty"
  name=data_on_stdin_pin_from_fd
  "$doclock" encrypt --pin-fd 3 --cert "$card/enc.crt.pem" --output fd.p7 < data.bin 3< pinfile \
    > "$out" 2> "$err" && "$doclock" decrypt --pin-fd 3 --output fd.out < fd.p7 3< pinfile \
    > "$out" 2> "$err" && cmp -s data.bin fd.out && echo "ok   $name" || fail "no round trip"
  # The output is checked before the PIN is asked for: without a terminal
  # and a PIN option, the output's fault is what is reported.
  mkdir -p locked && chmod 555 locked
  # A pipe or a device node is left as it is (it is not replaced by a file).
  mkfifo out.fifo
  mknod out.null c 1 3 2>/dev/null || : > out.null  # a device where this may make one
  for row in "nodir/x.out:no directory 'nodir'" ".:is a directory" "locked/x.out:cannot write into" \
    "out.fifo:no regular file" "out.null:no regular file"; do
    [ "$(id -u)" = 0 ] && [ "${row%%/*}" = locked ] && continue  # root writes anywhere
    [ -f out.null ] && [ "${row%%:*}" = out.null ] && continue
    run "output_checked_first: ${row%%:*}" 2 "$doclock" decrypt --output "${row%%:*}" data.p7 &&
      says "${row#*:}"
  done
  [ -p out.fifo ] && { [ -f out.null ] || [ -c out.null ]; } || fail "a pipe or device was replaced"
  # A link is followed: the file it names gets the output, the link stays.
  echo old > linked.out
  ln -s linked.out via.link
  run decrypt_through_link 0 "$doclock" decrypt --pin-file pinfile --output via.link data.p7 &&
    [ -L via.link ] && cmp -s data.bin linked.out || fail "the link was not followed"
  # On a terminal: binary data is not written to it, which is said before a
  # PIN prompt; a PIN typed for --pin-stdin does not show.
  name=terminal_output_refused_before_pin
  python3 "$here/on_terminal.py" "" "$doclock" decrypt data.p7 > "$out" 2> "$err"
  [ $? = 2 ] && grep -q "not writing binary data to a terminal" "$out" && ! grep -q "PIN:" "$out" &&
    echo "ok   $name" || fail "not refused before the PIN"
  name=pin_stdin_on_terminal_not_echoed
  python3 "$here/on_terminal.py" "$pin" "$doclock" decrypt --pin-stdin --output tty.out data.p7 \
    > "$out" 2> "$err"
  [ $? = 0 ] && cmp -s data.bin tty.out && grep -q "PIN:" "$out" && ! grep -q "$pin" "$out" &&
    echo "ok   $name" || fail "the PIN showed, or the unwrap failed"
  run_pin encrypt_missing_input 2 "$pin" "$doclock" encrypt --pin-stdin --cert "$card/enc.crt.pem" \
    --output x.p7 missing.bin
  [ ! -e x.p7 ] || fail "an output appeared for a missing input"
  # A structure of the stock command with triple DES is refused with its
  # own code and status (-135, 45), not the catch-all 99.
  openssl cms -encrypt -des3 -binary -outform DER -in data.bin "$card/enc.crt.pem" |
    openssl cms -sign -nodetach -binary -outform DER -signer "$card/sign.crt.pem" \
      -inkey "$card/sign.key.pem" -out des3.p7
  run decrypt_weak_cipher 45 "$doclock" decrypt --pin-file pinfile --output des3.out des3.p7 &&
    says "-135 EXCHPACK_ERR_WEAK_CIPHER"
  cp data.p7 bad.p7
  printf 'X' | dd of=bad.p7 bs=1 seek=200 conv=notrunc 2>/dev/null
  name=decrypt_corrupted
  echo "$pin" | "$doclock" decrypt --pin-stdin --output bad.out bad.p7 > "$out" 2> "$err"
  st=$?
  [ $st -ne 0 ] && [ $st -lt 126 ] && [ ! -e bad.out ] && echo "ok   $name" ||
    fail "a corrupted structure unwrapped, or exit status $st"
fi
# An input over the size a call can take is refused from its size, before
# it is read (a sparse file: reading it would take long); so is a recipient
# certificate file over 1 MiB (the last row's --cert takes the file).
if have "$doclock" cert && have "$doclock" encrypt; then
  truncate -s 2200M big.in
  while IFS='|' read -r cmd limit; do
    # shellcheck disable=SC2086
    run "input_size_checked_first: $cmd" 2 timeout 20 "$doclock" $cmd big.in &&
      says "more than the $limit bytes it may hold"
  done <<ROWS
cert|2147483647
decrypt --pin-file pinfile --output big.out|2147483647
encrypt --pin-file pinfile --cert $card/enc.crt.pem --output big.out|2147[0-9]*
encrypt --pin-file pinfile --output big.out --cert|1048576
ROWS
  rm -f big.in
fi
if have "$doclock" cert && [ -s data.p7 ]; then
  run doclock_cert 0 "$doclock" cert data.p7
  [ "$(tr -d '\n' < "$out")" = "$(base64 -w0 "$card/sign.crt.der")" ] || fail "wrong certificate"
  run doclock_cert_pem 0 "$doclock" cert --pem data.p7 && openssl x509 -in "$out" -noout ||
    fail "no PEM"
  # Like every JSON answer, it starts with the code and its name.
  run doclock_cert_json 0 "$doclock" cert --json data.p7 && says '^{"code":0,"result":"DOCLOCK_OK"'
fi

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures != 0))
