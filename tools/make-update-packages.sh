#!/usr/bin/env bash
# Makes the update tests' packages from one test program: signed by the update
# publisher under a test CA, and in the ways an attacker would try. Keys and
# certificates are made fresh with the host's openssl and signed with osslsigncode; no
# key is kept.
#   tools/make-update-packages.sh <folder> <program.exe> <publisher O> <publisher CN>
# In the folder:
#   ca.der          the test CA, which the tests put into the machine's root store
#   signed.exe      the publisher's certificate, issued by the test CA
#   unsigned.exe    no signature
#   tampered.exe    signed.exe with one byte changed after signing
#   foreign.exe     another subject's certificate, issued by the same test CA
#   selfsigned.exe  a self-signed certificate with the publisher's exact subject
#   otherca.exe     the publisher's subject, issued by a CA that is not in the root store
set -euo pipefail
out=$1
program=$2
publisher_o=$3
publisher_cn=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

cat > openssl.cnf <<'CNF'
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ signer ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ selfsigner ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
CNF

escape() { printf '%s' "$1" | sed 's/[\/=+,]/\\&/g'; }
publisher="/O=$(escape "$publisher_o")/CN=$(escape "$publisher_cn")"

newkey() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

# selfsigned <name> <subject> <extensions>
selfsigned() {
  newkey "$1"
  openssl req -new -x509 -utf8 -key "$1.key" -subj "$2" -days 3650 -sha256 -set_serial "0x$(openssl rand -hex 8)" \
    -config openssl.cnf -extensions "$3" -out "$1.pem"
}

# issued <name> <subject> <issuer>
issued() {
  newkey "$1"
  openssl req -new -utf8 -key "$1.key" -subj "$2" -config openssl.cnf -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "0x$(openssl rand -hex 8)" -days 3650 \
    -sha256 -extfile openssl.cnf -extensions signer -out "$1.pem" 2>/dev/null
}

# sign <output> <signer> <certificate files to embed...>
sign() {
  local output=$1 signer=$2
  shift 2
  cat "$@" > "$signer.chain.pem"
  osslsigncode sign -certs "$signer.chain.pem" -key "$signer.key" -h sha256 -n "Middleware update" \
    -in "$program" -out "$output" >/dev/null
}

selfsigned testca "/O=Concierge Test/CN=Concierge Test Update CA" ca
selfsigned otherca "/O=Concierge Test/CN=Concierge Other CA" ca
issued publisher "$publisher" testca
issued foreign "/O=Foreign Example Co/CN=Foreign Example Signing" testca
issued lookalike "$publisher" otherca
selfsigned selfpublisher "$publisher" selfsigner

sign signed.exe publisher publisher.pem testca.pem
sign foreign.exe foreign foreign.pem testca.pem
sign selfsigned.exe selfpublisher selfpublisher.pem
# Only the signer's own certificate: the machine knows nothing of its CA.
sign otherca.exe lookalike lookalike.pem
cp "$program" unsigned.exe
# One letter of the DOS stub's text, which the signature covers.
cp signed.exe tampered.exe
offset=$(grep -obUa "This program" tampered.exe | head -n1 | cut -d: -f1)
printf 't' | dd of=tampered.exe bs=1 seek="$offset" conv=notrunc status=none
openssl x509 -in testca.pem -outform DER -out ca.der

cp ca.der signed.exe unsigned.exe tampered.exe foreign.exe selfsigned.exe otherca.exe "$out/"
