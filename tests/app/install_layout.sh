#!/bin/sh
# cmake --install puts the program, its help, its menu entry and its icon in
# place, and the installed program finds its help there.
set -e
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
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
if command -v systemd-analyze >/dev/null; then
    # Every key known and the program found where the service says; the
    # system manager's checks need no running user manager.
    said=$(cd "$prefix/share/grabwell/systemd" &&
        systemd-analyze verify --man=no ./grabwell-scan.timer ./grabwell-scan.service 2>&1) ||
        { echo "$said"; exit 1; }
    [ -z "$said" ] || { echo "$said"; exit 1; }
fi
echo "installed layout is complete"
