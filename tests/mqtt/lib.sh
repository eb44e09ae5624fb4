# Shared by the MQTT tests: Debian's mosquitto broker on a free loopback
# port, with TLS from a test CA made here with openssl, a password file and
# an ACL; the simulated module's program publishing to it; helpers to read
# what the broker holds. Everything lives in one temporary folder and every
# process started here is killed when the test ends.
#   . lib.sh <quorvin-sim>   (sets $sim, $work, $port, $prefix, ...)
set -u
sim=$1
for tool in mosquitto mosquitto_sub mosquitto_pub mosquitto_passwd openssl python3; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
    echo "SKIP: $tool is not installed (apt-get install mosquitto mosquitto-clients openssl)"
    exit 77
  }
done
broker_bin=$(command -v mosquitto || echo /usr/sbin/mosquitto)
work=$(mktemp -d)
pids=""
broker_pid=""
finish() {
  for p in $pids $broker_pid; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "  $log:"; tail -n 40 "$log" | sed 's/^/  | /'; }
  done
  exit 1
}

# The test CA, the broker's certificate for 127.0.0.1 signed by it, and a
# second CA that signed nothing of the broker's.
make_ca() {  # name
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvin test $1" \
    -keyout "$work/$1.key" -out "$work/$1.crt" >/dev/null 2>&1 || fail "openssl: the CA $1"
}
make_ca ca
make_ca wrong-ca
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$work/broker.key" \
  -out "$work/broker.csr" >/dev/null 2>&1 || fail "openssl: the broker's request"
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$work/broker.ext"
openssl x509 -req -in "$work/broker.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/broker.ext" -out "$work/broker.crt" >/dev/null 2>&1 ||
  fail "openssl: the broker's certificate"
chmod 644 "$work"/*.key

# Two users: the program, and a watcher (a dashboard, Home Assistant) that
# reads everything and may send set points.
mosquitto_passwd -c -b "$work/passwords" quorvin quorvin-secret >/dev/null 2>&1 &&
  mosquitto_passwd -b "$work/passwords" watcher watcher-secret >/dev/null 2>&1 ||
  fail "mosquitto_passwd"
printf 'quorvin-secret\n' >"$work/quorvin.password"
cat >"$work/acl" <<'ACL'
user quorvin
topic readwrite quorvin/#
topic write homeassistant/#

user watcher
topic read quorvin/#
topic read homeassistant/#
topic write quorvin/+/+/set_point/set
ACL

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/broker.conf" <<CONF
user $(id -un)
persistence false
allow_anonymous false
password_file $work/passwords
acl_file $work/acl
listener $port 127.0.0.1
cafile $work/ca.crt
certfile $work/broker.crt
keyfile $work/broker.key
log_dest stdout
log_type error
log_type warning
log_type notice
log_type information
CONF

start_broker() {
  "$broker_bin" -c "$work/broker.conf" >>"$work/broker.log" 2>&1 &
  broker_pid=$!
  tenths=100
  until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || fail "the broker did not listen on $port in 10 s"
    sleep 0.1
  done
}
stop_broker() {
  kill -TERM "$broker_pid" 2>/dev/null
  wait "$broker_pid" 2>/dev/null
  broker_pid=""
}

host=$(uname -n)
prefix=quorvin/$host/sim
home=$work/home
mkdir -m 700 "$work/runtime"
mkdir -p "$home/.config/quorvin"
status=$home/.local/share/quorvin/sim/status-sim.json

# The settings: [mqtt] with TLS and the program's credentials, then the
# lines given.
settings() {
  {
    printf '[mqtt]\nenabled=true\nhost=127.0.0.1\nport=%s\nca_file=%s\n' "$port" "${ca_file:-$work/ca.crt}"
    printf 'username=quorvin\npassword_file=%s\n' "${password_file:-$work/quorvin.password}"
    printf '%s\n' "$@"
  } >"$home/.config/quorvin/quorvin.conf"
}

start_quorvin() {  # name, QUORVIN_SIM's words
  (exec env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen QUORVIN_SIM="$2" QUORVIN_SIM_TRANSCRIPT="$work/$1.frames" \
    "$sim") >"$work/$1.log" 2>&1 &
  quorvin_pid=$!
  pids="$pids $quorvin_pid"
}

wait_for() {  # file, text
  tenths=300
  until grep -qs "$2" "$1"; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || fail "no \"$2\" in $1 in 30 s"
    sleep 0.1
  done
}

# The retained payload of a topic under the prefix, or nothing when the
# broker holds none (within 2 s).
retained() {  # topic
  mosquitto_sub -h 127.0.0.1 -p "$port" --cafile "$work/ca.crt" -u watcher -P watcher-secret \
    -t "$1" --retained-only -C 1 -W 2 -N 2>/dev/null
}
# Waits until the retained payload of a topic is `text` (a grep pattern).
wait_retained() {  # topic, pattern
  tenths=30
  until retained "$1" | grep -q "$2"; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || fail "$1 is \"$(retained "$1")\", not \"$2\", after 30 s"
  done
}
send() {  # topic, payload, then mosquitto_pub's own options
  topic=$1
  payload=$2
  shift 2
  mosquitto_pub -h 127.0.0.1 -p "$port" --cafile "$work/ca.crt" -u watcher -P watcher-secret \
    -t "$topic" -m "$payload" -q 1 "$@" || fail "mosquitto_pub $topic"
}
# What Home Assistant shows for the entity of a discovery topic
# (ha_entity.py): "unavailable", "unknown", "ignored" or its state.
# A test that uses it calls need_jinja2 first.
need_jinja2() {
  python3 -c 'import jinja2.sandbox' 2>/dev/null || {
    echo "SKIP: python3-jinja2 is not installed (Home Assistant's templates)"
    exit 77
  }
}
ha_state() {  # discovery topic
  python3 "$(dirname "$0")/ha_entity.py" "$port" "$work/ca.crt" "$1"
}
# Waits until Home Assistant would show `state` for the entity.
wait_ha_state() {  # discovery topic, state
  tenths=30
  until [ "$(ha_state "$1")" = "$2" ]; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || fail "Home Assistant shows $1 as \"$(ha_state "$1")\", not \"$2\""
  done
}
# Follows a topic in the background into a file, one payload a line.
follow() {  # topic, file
  mosquitto_sub -h 127.0.0.1 -p "$port" --cafile "$work/ca.crt" -u watcher -P watcher-secret \
    -t "$1" >"$2" 2>&1 &
  pids="$pids $!"
  sleep 0.5
}
