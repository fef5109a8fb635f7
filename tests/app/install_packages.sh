#!/bin/sh
# tools/install-packages against a fake dpkg-query, apt-get and service
# tools: which packages each part asks for, a held package taken as
# installed, and the services of the packages it installed (dependencies
# too) disabled while those of packages already there are left alone.
# It runs in a mount namespace of its own, with empty /usr/sbin and /run and
# an /etc/init.d of two scripts, so that the policy file it writes is not the
# machine's and no real service tool is reached. Needs root and unshare; else
# skipped (77).
set -e
root=$1
if [ "$2" != inside ]; then
    [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null || { echo "needs root and unshare"; exit 77; }
    exec unshare --mount --propagation private sh "$0" "$root" inside
fi
mount -t tmpfs tmpfs /usr/sbin
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /etc/init.d
for script in inn2 nginx; do
    printf '#!/bin/sh\nexit 0\n' >"/etc/init.d/$script"
    chmod +x "/etc/init.d/$script"
done

fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
mkdir -p "$fake/bin"
export FAKE_STATE="$fake/state"
PATH="$fake/bin:$PATH"
export PATH

cat >"$fake/bin/dpkg-query" <<'FAKE'
#!/bin/sh
# -W -f=FORMAT [package] (the status, or every package's status and name) and -L package.
if [ "$1" = -L ]; then
    cat "$FAKE_STATE/files/$2" 2>/dev/null
    exit 0
fi
if [ $# -eq 2 ]; then
    for file in "$FAKE_STATE"/status/*; do
        [ -e "$file" ] && printf '%s %s\n' "$(cat "$file")" "${file##*/}"
    done
    exit 0
fi
[ -f "$FAKE_STATE/status/$3" ] || { echo "dpkg-query: no packages found matching $3" >&2; exit 1; }
printf '%s' "$(cat "$FAKE_STATE/status/$3")"
FAKE
cat >"$fake/bin/apt-get" <<'FAKE'
#!/bin/sh
# Installs the packages named and their dependencies; as a package's
# post-install step does, enables the services it brings.
echo "apt-get $*" >>"$FAKE_STATE/log"
[ "$1" = install ] || exit 0
[ -x /usr/sbin/policy-rc.d ] && [ "$(/usr/sbin/policy-rc.d; echo $?)" = 101 ] && echo "policy refuses starts" >>"$FAKE_STATE/log"
for package; do
    case $package in -* | install) continue ;; esac
    for one in $package $(cat "$FAKE_STATE/depends/$package" 2>/dev/null); do
        echo "install ok installed" >"$FAKE_STATE/status/$one"
        for unit in $(sed -n 's|^/lib/systemd/system/\(.*\.service\)$|\1|p' "$FAKE_STATE/files/$one" 2>/dev/null); do
            touch "$FAKE_STATE/enabled/$unit"
        done
    done
done
FAKE
cat >"$fake/bin/deb-systemd-helper" <<'FAKE'
#!/bin/sh
echo "deb-systemd-helper $*" >>"$FAKE_STATE/log"
[ "$1" = disable ] && rm -f "$FAKE_STATE/enabled/$2"
exit 0
FAKE
for tool in systemctl update-rc.d service dpkg; do
    printf '#!/bin/sh\necho "%s $*" >>"$FAKE_STATE/log"\n' "$tool" >"$fake/bin/$tool"
done
chmod +x "$fake/bin/"*

# A fresh machine: the listed packages' status (one line each: "name status").
world() {
    rm -rf "$FAKE_STATE"
    mkdir -p "$FAKE_STATE/status" "$FAKE_STATE/files" "$FAKE_STATE/depends" "$FAKE_STATE/enabled"
    : >"$FAKE_STATE/log"
    echo /lib/systemd/system/inn2.service >"$FAKE_STATE/files/inn2"
    echo nginx-common >"$FAKE_STATE/depends/nginx"
    echo /lib/systemd/system/nginx.service >"$FAKE_STATE/files/nginx-common"
}
part() { # the packages of one part of the list
    awk -v want="$1" '/^## / { s = $2; next } /^#/ || NF == 0 { next } s == want { print $1 }' "$root/tools/packages.txt"
}
fail() {
    echo "FAIL: $*"
    cat "$FAKE_STATE/log"
    exit 1
}
installs() { grep '^apt-get install' "$FAKE_STATE/log" | tail -n 1; }

# The demo on a fresh machine: the program's packages and inn2, nothing of the
# tests; starts refused while installing; inn2's service disabled afterwards.
world
"$root/tools/install-packages" demo >/dev/null
line=$(installs)
for package in $(part program:) inn2; do
    echo " $line " | grep -q " $package " || fail "demo: $package not installed"
done
for package in $(part tests:); do
    echo " $line " | grep -q " $package " && fail "demo: $package of the tests installed"
done
grep -q '^policy refuses starts$' "$FAKE_STATE/log" || fail "demo: services could start during the install"
[ ! -e "$FAKE_STATE/enabled/inn2.service" ] || fail "demo: inn2.service left enabled"
grep -q '^service inn2 stop$' "$FAKE_STATE/log" || fail "demo: inn2 not stopped"
[ ! -e /usr/sbin/policy-rc.d ] || fail "demo: the policy file was left behind"
echo "case | ./demo on a fresh machine | nothing installed | program packages and inn2 installed | no test package; inn2.service disabled"

# A held inn2 and everything else there: nothing to do, no apt-get at all.
world
for package in $(part program:); do echo "install ok installed" >"$FAKE_STATE/status/$package"; done
echo "hold ok installed" >"$FAKE_STATE/status/inn2"
"$root/tools/install-packages" demo >/dev/null
! grep -q '^apt-get' "$FAKE_STATE/log" || fail "held inn2: apt-get ran"
echo "case | ./demo again, inn2 held | hold ok installed | starts without apt-get | no apt-get call"

# The tests' list with only nginx missing, and an inn2 the user enabled: nginx
# is installed alone, its service (from nginx-common) disabled, inn2's kept.
world
for package in $(part program:) $(part demo:) $(part tests:); do
    echo "install ok installed" >"$FAKE_STATE/status/$package"
done
rm "$FAKE_STATE/status/nginx"
touch "$FAKE_STATE/enabled/inn2.service"
"$root/tools/install-packages" >/dev/null
[ "$(installs)" = "apt-get install -y --no-install-recommends nginx" ] || fail "tests: $(installs)"
[ ! -e "$FAKE_STATE/enabled/nginx.service" ] || fail "tests: nginx.service left enabled"
[ -e "$FAKE_STATE/enabled/inn2.service" ] || fail "tests: the user's inn2.service was disabled"
grep -q '^service nginx stop$' "$FAKE_STATE/log" || fail "tests: nginx not stopped"
! grep -q '^service inn2' "$FAKE_STATE/log" || fail "tests: the user's inn2 was stopped"
echo "case | ./run-tests with nginx missing | inn2 enabled by its user | nginx installed alone | nginx.service (of nginx-common) disabled; inn2.service kept"

status=0
"$root/tools/install-packages" everything 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "an unknown part: exit $status"
echo "install-packages: parts, held packages and services as expected"
