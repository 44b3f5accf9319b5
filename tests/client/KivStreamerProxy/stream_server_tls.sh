#!/bin/bash
# The stream-server login against "openssl s_server" on loopback: with the
# server's CA installed as kivcacert.pem the handshake completes and the
# login goes through; with another CA, with a certificate issued for another
# name, an expired one or none installed, it is refused before anything
# secret is sent. Arguments: the test program.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/ci_skip.sh"
program=$1
command -v openssl >/dev/null || kiv_cannot_run "openssl is not installed"
work=$(mktemp -d)
server_pid=
relay_pid=
cleanup() { kill $server_pid $relay_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

# A CA and a server certificate it signs, for the name given (SAN).
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$1" \
    >/dev/null 2>&1 || kiv_cannot_run "openssl cannot make a CA"
}
make_cert() { # ca name san days
  openssl req -newkey rsa:2048 -nodes -keyout "$2.key" -out "$2.csr" -subj "/CN=$2" >/dev/null 2>&1 &&
  printf 'subjectAltName=%s\n' "$3" >"$2.ext" &&
  openssl x509 -req -in "$2.csr" -CA "$1.pem" -CAkey "$1.key" -CAcreateserial -out "$2.pem" \
    -extfile "$2.ext" $4 >/dev/null 2>&1 || kiv_cannot_run "openssl cannot sign a certificate"
}
make_ca kivca
make_ca otherca
make_cert kivca good "IP:127.0.0.1" "-days 2"
make_cert kivca othername "DNS:other.example" "-days 2"
# One that ended in 2020, signed by the same CA.
mkdir -p cadb && : >cadb/index.txt && echo 01 >cadb/serial
cat >ca.cnf <<'CNF'
[ca]
default_ca = kiv
[kiv]
database = cadb/index.txt
serial = cadb/serial
new_certs_dir = cadb
default_md = sha256
policy = any
[any]
commonName = supplied
[ext]
subjectAltName = IP:127.0.0.1
CNF
openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj "/CN=expired" >/dev/null 2>&1 &&
openssl ca -batch -config ca.cnf -cert kivca.pem -keyfile kivca.key -in expired.csr -out expired.pem -notext \
  -startdate 200101000000Z -enddate 200102000000Z -extensions ext >/dev/null 2>&1 ||
  kiv_cannot_run "openssl cannot sign an expired certificate"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The stream server reads the link's opening byte before its TLS layer: a
# relay on the test's port takes that byte and hands the rest to s_server.
cat >relay.py <<'PY'
import socket, sys, threading
listen_port, tls_port, ready = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen_port)); server.listen(1); open(ready, "w").close()
server.settimeout(30)
client, _ = server.accept()
first = client.recv(1)
print("opening byte", first.hex(), flush=True)
tls = socket.create_connection(("127.0.0.1", tls_port))
def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data: break
            b.sendall(data)
    except OSError: pass
    try: b.shutdown(socket.SHUT_WR)
    except OSError: pass
t = threading.Thread(target=pipe, args=(tls, client)); t.start()
pipe(client, tls); t.join(timeout=20)
PY

failures=0
run_case() { # certificate ca-to-install expectation
  local port tls_port
  port=$(free_port); tls_port=$(free_port)
  rm -f ready
  # s_server ends a connection at the end of its input: an input that stays open.
  openssl s_server -accept "127.0.0.1:$tls_port" -cert "$1.pem" -key "$1.key" -quiet -naccept 1 \
    >"server.$1.out" 2>&1 < <(sleep 20) &
  server_pid=$!
  python3 relay.py "$port" "$tls_port" ready >"relay.$1.out" 2>&1 &
  relay_pid=$!
  for _ in $(seq 100); do [ -e ready ] && break; sleep 0.05; done
  [ -e ready ] || kiv_cannot_run "the relay did not start"
  sleep 0.3 # s_server listens
  echo "== server certificate $1, kivcacert.pem ${2:-none}, expect $3"
  if ! KIV_TLS_PORT=$port KIV_TLS_CA=${2:+$work/$2.pem} KIV_TLS_EXPECT=$3 "$program" \
       --gtest_filter=StreamServerLoginTls.*; then
    failures=$((failures + 1))
  fi
  kill "$server_pid" "$relay_pid" 2>/dev/null; wait "$server_pid" "$relay_pid" 2>/dev/null; server_pid=
  grep -q "opening byte ff" "relay.$1.out" || { echo "no opening byte 255"; cat "relay.$1.out"; failures=$((failures + 1)); }
  if [ "$3" != ok ] && grep -q PasswordNeverSeen "server.$1.out"; then
    echo "the password reached a refused server"; failures=$((failures + 1))
  fi
  if [ "$3" = ok ] && ! grep -q PasswordNeverSeen "server.$1.out"; then
    echo "the accepted server did not receive the login"; cat "server.$1.out"; failures=$((failures + 1))
  fi
}
run_case good kivca ok
run_case good otherca refused
run_case good "" refused
run_case othername kivca refused
run_case expired kivca refused
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all cases passed"
