#!/bin/sh
# cmake --install puts the program, its help, its menu entry and its icon in
# place, and the installed program finds its help there. Started, it keeps
# its database and default folders in the XDG data directory and its settings
# in the XDG configuration directory, never beside itself, though bin/ is
# writable (as under --prefix ~/.local).
set -e
build=$1
prefix=$(mktemp -d)
program=""
trap '[ -z "$program" ] || kill $program 2>/dev/null; rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/grabwell share/grabwell/QuickStart.txt share/grabwell/Manual.txt \
            share/applications/grabwell.desktop share/icons/hicolor/scalable/apps/grabwell.svg \
            share/grabwell/systemd/grabwell-scan.service share/grabwell/systemd/grabwell-scan.timer; do
    [ -f "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
[ -x "$prefix/bin/grabwell" ] || { echo "bin/grabwell is not executable"; exit 1; }
grep -q '^Exec=grabwell$' "$prefix/share/applications/grabwell.desktop"
grep -q '^Icon=grabwell$' "$prefix/share/applications/grabwell.desktop"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/grabwell.desktop"
fi
# The service names the installed program.
grep -q "^ExecStart=$prefix/bin/grabwell --scan --until-idle\$" "$prefix/share/grabwell/systemd/grabwell-scan.service"
# Stopped by a signal (3) and another scan holding the database (4) are no failure of the unit.
grep -q '^SuccessExitStatus=3 4$' "$prefix/share/grabwell/systemd/grabwell-scan.service" ||
    { echo "the service does not take exit codes 3 and 4 as success"; exit 1; }
if command -v systemd-analyze >/dev/null; then
    # Every key known and the program found where the service says; the
    # system manager's checks need no running user manager.
    said=$(cd "$prefix/share/grabwell/systemd" &&
        systemd-analyze verify --man=no ./grabwell-scan.timer ./grabwell-scan.service 2>&1) ||
        { echo "$said"; exit 1; }
    [ -z "$said" ] || { echo "$said"; exit 1; }
fi

world="$prefix/world"
mkdir -p "$world/data" "$world/config"
XDG_DATA_HOME="$world/data" XDG_CONFIG_HOME="$world/config" QT_QPA_PLATFORM=offscreen \
    "$prefix/bin/grabwell" >"$world/log" 2>&1 &
program=$!
data="$world/data/Grabwell"
for _ in $(seq 1 100); do
    [ -f "$world/config/Grabwell/Grabwell.conf" ] && break
    kill -0 $program 2>/dev/null || { cat "$world/log"; echo "the installed program ended"; exit 1; }
    sleep 0.2
done
kill $program
wait $program 2>/dev/null || true
program=""
[ -f "$data/Grabwell.mdb" ] || { echo "no database in $data"; exit 1; }
[ -d "$data/Parts" ] && [ -d "$data/Downloads" ] || { echo "no default folders in $data"; exit 1; }
grep -q "^DownloadPath=$data/Downloads\$" "$world/config/Grabwell/Grabwell.conf" ||
    { cat "$world/config/Grabwell/Grabwell.conf"; echo "settings do not point at $data"; exit 1; }
left=$(ls -A "$prefix/bin")
[ "$left" = grabwell ] || { echo "the installed program wrote beside itself: $left"; exit 1; }
echo "installed layout is complete; data in the XDG data directory"
