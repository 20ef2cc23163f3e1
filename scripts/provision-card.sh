#!/bin/sh
# Provisions the default card: a plain SoftHSM2 token in DIR with a demo CA,
# an RSA signing key and certificate and an RSA encryption key and
# certificate. The card library tells them apart by their attributes (the
# certificates' key usage, the keys paired with them by CKA_ID), so the
# order in which they are made, and in which SoftHSM2 lists them, does not
# matter.
#
# A card that DIR already holds is kept: data wrapped for its keys stays
# openable. Only its module link is set again. A DIR that holds no working
# card (an interrupted run) is moved aside to DIR.broken-TIME, never removed.
# The options are checked before anything is made.
set -eu
usage() {
  cat <<'USAGE'
usage: provision-card.sh [--enc-first] [--bits N] [--no-ids] [--ids-reversed] DIR
  DIR             receives softhsm2.conf, tokens/, module/aetpkss1.dll (a link
                  to SoftHSM2's module) and the PEM/DER keys and certificates.
  --enc-first     make the encryption pair before the signing pair.
  --bits N        RSA keys of N bits for the card, 1024 to 4096 (1024 by default).
  --no-ids        give the keys and certificates no CKA_ID (the card library
                  then pairs them by their modulus).
  --ids-reversed  the signing pair gets the CKA_ID 02, the encryption pair 01.
  -h, --help      this text.
USAGE
}
# A wrong invocation: the reason and the usage on stderr, exit 2.
refuse() {
  echo "provision-card: $1" >&2
  usage >&2
  exit 2
}
order="sign enc" bits=1024 ids=1 sign_id=01 enc_id=02 dir=""
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --enc-first) order="enc sign" ;;
    --bits)
      [ $# -gt 1 ] || refuse "--bits needs a number of bits"
      bits=$2
      shift
      ;;
    --no-ids) ids=0 ;;
    --ids-reversed) sign_id=02 enc_id=01 ;;
    --) shift; break ;;
    -*) refuse "unknown option $1" ;;
    *)
      [ -z "$dir" ] || refuse "one DIR only (got $dir and $1)"
      dir=$1
      ;;
  esac
  shift
done
if [ $# -gt 0 ]; then
  if [ -n "$dir" ] || [ $# -gt 1 ]; then refuse "one DIR only"; fi
  dir=$1
fi
[ -n "$dir" ] || refuse "no DIR given"
# A DIR named like an option is passed to the commands below as a path.
case $dir in -*) dir=./$dir ;; esac
[ ! -e "$dir" ] || [ -d "$dir" ] || refuse "'$dir' exists and is not a directory"
# Smaller keys are refused by SoftHSM2 and by OpenSSL's default security
# level; larger ones exceed what the card library is tried with.
case $bits in
  '' | *[!0-9]*) refuse "--bits takes a number from 1024 to 4096, not '$bits'" ;;
esac
if [ ${#bits} -gt 4 ] || [ "$bits" -lt 1024 ] || [ "$bits" -gt 4096 ]; then
  refuse "--bits takes a number from 1024 to 4096, not '$bits'"
fi
pin=123456
so_pin=12345678
here=$(cd "$(dirname "$0")" && pwd)

softhsm=""
for m in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
  [ -f "$m" ] && softhsm=$m && break
done
[ -n "$softhsm" ] || { echo "provision-card: SoftHSM2 module not found" >&2; exit 1; }

# working DIR: the token is there and holds the two certificates.
working() {
  SOFTHSM2_CONF="$1/softhsm2.conf" pkcs11-tool --module "$softhsm" --token-label "Demo Card" \
    --list-objects --type cert 2>/dev/null | grep -c 'Certificate Object' | grep -qx 2
}

if [ -e "$dir" ]; then
  dir=$(cd "$dir" && pwd)
  whole=1
  for f in softhsm2.conf ca.crt.pem sign.crt.pem enc.crt.pem revoked.txt expired.crt.pem; do
    [ -f "$dir/$f" ] || whole=0
  done
  if [ $whole = 1 ] && [ -d "$dir/module" ] && working "$dir"; then
    ln -sfn "$softhsm" "$dir/module/aetpkss1.dll"
    [ -f "$dir/provisioned" ] || date -u +%Y-%m-%dT%H:%M:%SZ > "$dir/provisioned"
    echo "keeping the card in $dir"
    exit 0
  fi
  aside=$dir.broken-$(date +%Y%m%d-%H%M%S)
  mv "$dir" "$aside"
  echo "provision-card: $dir held no working card; moved it to $aside" >&2
fi
mkdir -p "$dir/tokens" "$dir/module"
dir=$(cd "$dir" && pwd)
ln -s "$softhsm" "$dir/module/aetpkss1.dll"

cat > "$dir/softhsm2.conf" <<CONF
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
CONF
export SOFTHSM2_CONF="$dir/softhsm2.conf"
cd "$dir"

# The demo CA and the two holder certificates with their extension profile.
"$here/make-demo-certs.sh" "$dir" "$bits" > "$dir/openssl.log" 2>&1 ||
  { cat "$dir/openssl.log" >&2; exit 1; }

softhsm2-util --init-token --free --label "Demo Card" --so-pin $so_pin --pin $pin >/dev/null
for who in $order; do
  id=$sign_id
  [ $who = enc ] && id=$enc_id
  id_opt="--id $id"
  [ $ids = 1 ] || id_opt=""
  # shellcheck disable=SC2086
  pkcs11-tool --module "$softhsm" --token-label "Demo Card" --login --pin $pin \
    --write-object $who.key.p8.pem --type privkey $id_opt --label $who >/dev/null
  # shellcheck disable=SC2086
  pkcs11-tool --module "$softhsm" --token-label "Demo Card" --login --pin $pin \
    --write-object $who.crt.der --type cert $id_opt --label $who >/dev/null
done
date -u +%Y-%m-%dT%H:%M:%SZ > "$dir/provisioned"
echo "provisioned the card in $dir"
