#!/usr/bin/env bash
# Makes the certificates the middleware tests put on their test keys, as DER files in
# the given folder, with the host's openssl. "openssl ca" is used because it can set
# exact validity dates; every certificate signs itself, so its issuer is its subject.
#   tools/make-test-certs.sh <folder>
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cat > "$work/ca.cnf" <<'CNF'
[ ca ]
default_ca = testca
[ testca ]
database = index.txt
new_certs_dir = .
serial = serial
policy = anything
preserve = yes
unique_subject = no
default_md = sha256
[ anything ]
countryName = optional
localityName = optional
organizationName = optional
commonName = optional
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
CNF

# Names without blanks: Wine quotes a value with a blank in its X.500 string form,
# Windows does not, and the tests compare these texts exactly.
# make <name> <subject> <serial in hex> <not before> <not after>
make() {
  local name=$1 subject=$2 serial=$3 start=$4 end=$5
  (
    cd "$work"
    : > index.txt
    echo "$serial" > serial
    openssl req -new -utf8 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem \
      -subj "$subject" -config ca.cnf -out req.csr 2>/dev/null
    openssl ca -batch -utf8 -config ca.cnf -selfsign -keyfile key.pem -in req.csr \
      -startdate "$start" -enddate "$end" -notext -out cert.pem 2>/dev/null
    openssl x509 -in cert.pem -outform DER -out "$out/$name.der"
  )
}

# The serial's encoded bytes are 01 9A; the not-after time falls on another date east
# of UTC.
make org "/C=CN/O=Morvale-Test-CA/CN=Morvale-Test-Root" 019A 20240110120000Z 20301231200000Z
make cn_only "/C=CN/CN=Only-Common-Name" 01 20240110120000Z 20301231120000Z
make neither "/C=CN/L=Somewhere" 02 20240110120000Z 20301231120000Z
make quoted "/C=CN/O=A, B/CN=Quoted-Org" 03 20240110120000Z 20301231120000Z
make chinese "/C=CN/O=Morvale银行/CN=Morvale银行-Root" 04 20240110120000Z 20301231120000Z
# Valid past 2038, with a serial of twenty bytes.
make long "/C=CN/O=Long-Life-CA/CN=Long" 7FEDCBA9876543210FEDCBA9876543210FEDCBA9 20240110120000Z 20491231120000Z
