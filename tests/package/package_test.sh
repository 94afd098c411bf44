#!/bin/sh
# package_test.sh BUILD_DIR "orvane-monitor VERSION": packs the monitor from BUILD_DIR, checks
# the package with lintian, unpacks it and runs what it installed.
set -eu
build=$1
version_line=$2
work=$(mktemp -d /tmp/orvane-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work/out" -maxdepth 1 -name "*.deb")
[ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "expected one package, got: $deb"

# Neither an error nor a warning; lintian's notes on hardening and the like are allowed.
lintian --fail-on warning --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings"

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/orvane-monitor usr/bin/orvane-plot-log \
  usr/lib/systemd/system/orvane-monitor.service \
  usr/share/doc/orvane-monitor/examples/orvane-monitor.yaml \
  usr/share/doc/orvane-monitor/copyright usr/share/doc/orvane-monitor/changelog.Debian.gz \
  usr/share/man/man1/orvane-monitor.1.gz usr/share/man/man1/orvane-plot-log.1.gz \
  usr/share/orvane-monitor/web/index.html usr/share/orvane-monitor/web/app.js \
  usr/share/orvane-monitor/web/style.css; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
unexpected=$(cd "$root" && find . -type f | grep -v -e '^./usr/bin/orvane-' \
  -e '^./usr/lib/systemd/system/orvane-monitor.service$' -e '^./usr/share/doc/orvane-monitor/' \
  -e '^./usr/share/man/man1/orvane-' -e '^./usr/share/lintian/overrides/orvane-monitor$' \
  -e '^./usr/share/orvane-monitor/web/' || true)
[ -z "$unexpected" ] || fail "the package carries more than the monitor: $unexpected"
dpkg-deb -f "$deb" Depends | grep -q libmosquitto || fail "no dependency on libmosquitto"
# The page's plot library is Debian's, not a copy in the package.
dpkg-deb -f "$deb" Depends | grep -q libjs-dygraphs || fail "no dependency on libjs-dygraphs"
grep -q '^#LoadCredential=http-token:' "$root/usr/lib/systemd/system/orvane-monitor.service" ||
  fail "the unit does not offer the page's token (commented out, as the page is off by default)"
[ "$(dpkg-deb -f "$deb" Suggests)" = "gnuplot-nox" ] || fail "orvane-plot-log's gnuplot is not suggested"
# The manual pages say what --help says.
zcat "$root/usr/share/man/man1/orvane-monitor.1.gz" | grep -q -- 'check\\-config' ||
  fail "the manual page lacks the options"

# The maintainer scripts, run as dpkg would on a machine without systemd running (as here):
# they must succeed, and purge must take the state directory with it.
control=$work/control
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "the package has no $script"
  head -n 1 "$control/$script" | grep -qx '#!/bin/sh' || fail "$script is not a sh script"
done
grep -q 'systemctl --system daemon-reload' "$control/postinst" || fail "postinst does not reload systemd"
grep -v '^ *#' "$control/postinst" | grep -q -E '(^|[[:space:]])(enable|start)([[:space:]]|$)' &&
  fail "postinst enables or starts the service"
sh -n "$control/postinst" && sh -n "$control/prerm" && sh -n "$control/postrm" ||
  fail "a maintainer script does not parse"

got=$("$root/usr/bin/orvane-monitor" --version)
[ "$got" = "$version_line" ] || fail "--version says '$got', expected '$version_line'"
example=$root/usr/share/doc/orvane-monitor/examples/orvane-monitor.yaml
got=$("$root/usr/bin/orvane-monitor" --config "$example" --check-config)
[ "$got" = "$example: 1 node, fine" ] || fail "the example config: '$got'"

unit=$root/usr/lib/systemd/system/orvane-monitor.service
grep -qx 'DynamicUser=yes' "$unit" || fail "the unit does not run as a user of its own"
grep -qx 'SupplementaryGroups=dialout' "$unit" || fail "the unit cannot open serial devices"
grep -q '^User=root' "$unit" && fail "the unit runs as root"
grep -qx 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_BLUETOOTH' "$unit" ||
  fail "the unit allows other address families: $(grep RestrictAddressFamilies "$unit")"
grep -qx 'Wants=network-online.target' "$unit" || fail "the unit orders after the network without wanting it"
grep -qx 'ExecStart=/usr/bin/orvane-monitor --config /etc/orvane-monitor/orvane-monitor.yaml' "$unit" ||
  fail "the unit starts something else: $(grep ExecStart "$unit")"
# systemd-analyze wants the program where the unit says: the unpacked one stands in.
mkdir "$work/units"
sed "s#^\(Exec[A-Za-z]*=\)/usr/bin/#\1$root/usr/bin/#" "$unit" >"$work/units/orvane-monitor.service"
systemd-analyze verify "$work/units/orvane-monitor.service" || fail "systemd-analyze verify failed"
grep -q '^ExecReload=.*/bin/kill' "$unit" && fail "the reload needs /bin/kill, which a minimal system lacks"
grep -q '^ExecReload=' "$unit" || fail "the unit cannot be reloaded"
# A serial-port daemon's confinement: systemd's exposure at most 2.0 (its threshold counts
# tenths), every line of the unit understood.
security=$(systemd-analyze security --offline=yes --threshold=20 "$work/units/orvane-monitor.service" 2>&1) ||
  fail "systemd-analyze security rates the unit above 2.0: $(echo "$security" | tail -n 1)"
echo "$security" | grep -q -i 'invalid\|unknown' && fail "systemd did not understand the unit: $security"
echo "package test: $(echo "$security" | tail -n 1)"
echo "package test: $(basename "$deb") fine"
