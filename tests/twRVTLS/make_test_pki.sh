#!/bin/sh
# Makes a throw-away CA and certificates in DIR for the TLS tests:
#   ca.pem            the CA (trusted by the tests through a CA file)
#   good.pem/.key     signed by the CA for 127.0.0.1 and localhost
#   rsa.pem/.key      as good, with an RSA 2048 key (the RSA cipher suites)
#   other.pem/.key    signed by the CA for other.test only (a name mismatch)
#   self.pem/.key     self-signed for 127.0.0.1 (an unknown issuer)
#   expired.pem/.key  self-signed, valid only on 1 January 2020
# EC P-256 keys keep it fast (one RSA key where RSA matters). Usage: make_test_pki.sh DIR
set -eu
d="$1"
cd "$d"
q() { "$@" >/dev/null 2>&1; }
key() {
  if [ "$1" = rsa.key ]; then q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1"
  else q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; fi
}
key ca.key
q openssl req -x509 -new -key ca.key -subj "/CN=Test CA" -days 2 -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
leaf() {
  name="$1" san="$2"
  key "$name.key"
  q openssl req -new -key "$name.key" -subj "/CN=$name" -out "$name.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$name.ext"
  q openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$name.ext" -out "$name.pem"
  rm -f "$name.csr" "$name.ext"
}
leaf good "IP:127.0.0.1,DNS:localhost"
leaf rsa "IP:127.0.0.1,DNS:localhost"
leaf other "DNS:other.test"
key self.key
q openssl req -x509 -new -key self.key -subj "/CN=self" -days 2 -out self.pem \
  -addext "subjectAltName=IP:127.0.0.1"
# openssl ca is the one command of OpenSSL 3.0 that takes explicit dates.
key expired.key
mkdir -p expired.db
: > expired.db/index.txt
echo 01 > expired.db/serial
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=expired.db/index.txt\nnew_certs_dir=expired.db\nserial=expired.db/serial\ndefault_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n' > expired.cnf
q openssl req -new -key expired.key -subj "/CN=expired" -out expired.csr
q openssl ca -batch -config expired.cnf -selfsign -keyfile expired.key -in expired.csr \
  -startdate 20200101000000Z -enddate 20200102000000Z -out expired.pem
rm -rf expired.db expired.cnf expired.csr
