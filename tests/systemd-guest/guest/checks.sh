#!/bin/bash
# The package's checks in the guest, run by systemd once the system is up: each result one
# line on the second serial port (ttyS1), which the host reads, then "done FAILURES"; the
# guest powers off at the end. Every wait is for a condition, with a generous bound.
set -u
results=/dev/ttyS1
failures=0
unit=orvane-monitor.service
config=/etc/orvane-monitor/orvane-monitor.yaml

say() { printf '%s\n' "$*" > "$results"; }
pass() { say "ok $1"; }
fail() {
  say "not ok $1: $2"
  failures=$((failures + 1))
}
check() {
  local name=$1
  shift
  if "$@" >/dev/null 2>&1; then pass "$name"; else fail "$name" "$*"; fi
}
finish() {
  say "journal of the service:"
  journalctl -u "$unit" -o cat --no-pager 2>&1 | tail -n 40 | sed 's/^/  /' > "$results"
  say "done $failures"
  systemctl poweroff
  exit 0
}
# Runs COMMAND until it succeeds, for at most SECONDS.
within() {
  local until=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$until" ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
property() { systemctl show -P "$2" "$1"; }
is() { [ "$(property "$1" "$2")" = "$3" ]; }
# The retained message of TOPIC on the broker, or nothing within 5 s.
retained() { mosquitto_sub -h 127.0.0.1 -t "$1" -C 1 -W 5 --retained-only 2>/dev/null; }
retained_is() { [ "$(retained "$1")" = "$2" ]; }
retained_has() { retained "$1" | grep -q -- "$2"; }
listening() { grep -q ":$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp; }
journal_has() { journalctl -u "$unit" -o cat --no-pager | grep -q -- "$1"; }

write_config() {
  {
    printf 'mqtt:\n  url: mqtt://orvane@127.0.0.1\n'
    printf 'home_assistant:\n  discovery: true\nnodes:\n'
    for port in "$@"; do
      printf '  - {id: node%s, link: "tcp://127.0.0.1:%s", interval: 1}\n' "$port" "$port"
    done
  } > "$config"
}

# The package, as an admin installs it: dpkg with its maintainer scripts.
if dpkg -i /root/orvane-monitor.deb > /root/dpkg.log 2>&1; then
  pass "dpkg -i installs the package"
else
  fail "dpkg -i installs the package" "$(tail -n 3 /root/dpkg.log | tr '\n' ' ')"
  finish
fi
check "the unit is known to systemd after the install" is "$unit" LoadState loaded
check "the install neither enables nor starts the service" is "$unit" UnitFileState disabled
check "the install does not start the service" is "$unit" ActiveState inactive

# A broker that takes anonymous clients, and two virtual nodes.
check "mosquitto runs" within 60 systemctl is-active --quiet mosquitto
for port in 7001 7002; do
  systemd-run --quiet --unit="orvane-node-$port" /usr/local/bin/orvane-node --port "$port"
  check "virtual node on port $port listens" within 30 listening "$port"
done

# The service with no password file: the credential is empty and the broker is anonymous.
mkdir -p /etc/orvane-monitor
write_config 7001
check "no password file is there" test ! -e /etc/orvane-monitor/mqtt-password
check "the config passes --check-config" orvane-monitor --config "$config" --check-config
systemctl start "$unit"
check "the service runs without a password file" within 30 is "$unit" SubState running
pid=$(property "$unit" MainPID)
uid=$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
check "the service runs as a user of its own" test -n "$uid" -a "${uid:-0}" != 0
# systemd takes dynamic users from this range (nss-systemd, which names them, is not set up
# in a minimal system's nsswitch.conf).
check "its user is a dynamic user" test "${uid:-0}" -ge 61184 -a "${uid:-0}" -le 65519
check "it publishes discovery" within 60 retained_has homeassistant/sensor/node7001/temperature/config orvane/node7001/state
check "its node goes online" within 60 retained_is orvane/node7001/availability online
check "its node's state is published" within 60 retained_has orvane/node7001/state temperature

# A config that would not start: the reload fails, the running one goes on.
cp "$config" /root/good.yaml
printf 'nodes:\n  - {id: a, link: "tcp://127.0.0.1:7001", interval: 1, interval: x}\n' > "$config"
check "systemctl reload takes a bad config" systemctl reload "$unit"
check "the bad config is refused in one line" within 30 journal_has "reload refused, the running config goes on: $config:2: key 'interval' given twice"
check "after a refused reload the same process runs" is "$unit" MainPID "$pid"
check "after a refused reload the node is online" retained_is orvane/node7001/availability online
cp /root/good.yaml "$config"

# A node added by a reload, the other untouched.
write_config 7001 7002
check "systemctl reload succeeds" systemctl reload "$unit"
check "the added node goes online" within 60 retained_is orvane/node7002/availability online
check "the reload says what it did" within 30 journal_has "reloaded: 1 added, 0 removed, 0 restarted, 1 unchanged"
check "the reload kept the process" is "$unit" MainPID "$pid"
check "the first node kept its connection" bash -c "! journalctl -u $unit -o cat | grep -E 'node7001: (lost|closed|reconnected)'"
check "the first node is still online" retained_is orvane/node7001/availability online

# An ordinary stop, recorded as success.
systemctl stop "$unit"
check "the service stopped" is "$unit" ActiveState inactive
check "the stop is recorded as success" is "$unit" Result success
check "the program exited 0" is "$unit" ExecMainStatus 0
check "the stop says the nodes are offline" within 30 retained_is orvane/node7001/availability offline

# Purge removes what the package made.
check "the service made its state directory" test -d /var/lib/private/orvane-monitor
if dpkg --purge orvane-monitor > /root/purge.log 2>&1; then
  pass "dpkg --purge removes the package"
else
  fail "dpkg --purge removes the package" "$(tail -n 3 /root/purge.log | tr '\n' ' ')"
fi
check "purge removes the unit" test ! -e /usr/lib/systemd/system/orvane-monitor.service
check "purge removes the state directory" test ! -e /var/lib/private/orvane-monitor -a ! -e /var/lib/orvane-monitor
check "systemd forgets the unit" is "$unit" LoadState not-found
check "purge removes the program" test ! -e /usr/bin/orvane-monitor
finish
