#!/usr/bin/env bash
# check_maintainer_scripts.sh PACKAGING: postinst and postrm, run as dpkg runs them, with a
# stand-in udevadm that records its calls. Where udev runs (/run/udev) they reload the rules
# and trigger the meters' bridges, and a failing udevadm does not fail the package; in a
# chroot or container without udev, or without udevadm, they do nothing and succeed.
# postinst makes the station service's system user kplx (in plugdev) and /etc/kplx/stations,
# again and again alike; a purge takes the folders back once empty, never the user.
# /run/udev is faked in a private mount namespace and /etc is a copy there, with the real
# adduser, so the machine's own /run and accounts are not touched.
set -euo pipefail
packaging=$1
fail() { echo "maintainer scripts: FAIL: $*" >&2; exit 1; }
# Without a private mount namespace nothing here can run: a skip (77) on a developer's machine,
# a failure under CI (CI=true), where a green run must have run the scripts.
if ! unshare --mount true 2>/dev/null; then
  if [ "${CI:-}" = true ]; then
    fail "cannot make a private mount namespace here (unshare --mount needs root); CI=true: a missing prerequisite is a failure"
  fi
  echo "maintainer scripts: SKIP: cannot make a private mount namespace here: run as root (unshare --mount needs CAP_SYS_ADMIN)"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/failing" "$scratch/empty"
cat >"$scratch/bin/udevadm" <<STUB
#!/bin/sh
echo "\$*" >>"$scratch/calls"
STUB
printf '#!/bin/sh\necho "$*" >>"%s/calls"\nexit 1\n' "$scratch" >"$scratch/failing/udevadm"
chmod +x "$scratch/bin/udevadm" "$scratch/failing/udevadm"

reload='control --reload-rules'
trigger='trigger --subsystem-match=usb --attr-match=idVendor=0403 --attr-match=idProduct=6001 --action=change'

# The real programs the scripts use besides udevadm, beside the stand-ins on PATH.
mkdir "$scratch/tools"
for program in adduser groupadd useradd usermod gpasswd getent install rmdir id stat cut; do
  real=$(command -v "$program" || PATH=/usr/sbin:/sbin:$PATH command -v "$program") || fail "no $program here"
  ln -s "$real" "$scratch/tools/$program"
done

# inside UDEV(yes|no) PATHDIR COMMANDS: COMMANDS run by sh in a private mount namespace, with /run
# a tmpfs (holding /run/udev when UDEV=yes), /etc a fresh copy of this machine's, /var/lib a
# tmpfs (where a home would be made), and on PATH the stand-ins in PATHDIR, then the real tools.
# $P is the folder of the scripts.
inside() {
  rm -rf "$scratch/etc"
  cp -a /etc "$scratch/etc"
  unshare --mount sh -c '
    mount -t tmpfs kplx-test /run
    [ "$1" = yes ] && mkdir /run/udev
    mount --bind "$2" /etc
    mount -t tmpfs kplx-test /var/lib
    P="$3" PATH="$4:$5" /bin/sh -c "$6"' sh "$1" "$scratch/etc" "$packaging" "$2" "$scratch/tools" "$3"
}

# run UDEV(yes|no) PATHDIR SCRIPT ARG: the calls udevadm saw, one a line; fails if the script does.
run() {
  local udev=$1 path=$2 script=$3 arg=$4
  rm -f "$scratch/calls"
  inside "$udev" "$path" "/bin/sh \$P/$script $arg >/dev/null" ||
    fail "$script $arg exited $? (udev: $udev, udevadm from $path)"
  cat "$scratch/calls" 2>/dev/null || true
}

expect() {
  local what=$1 got=$2 want=$3
  [ "$got" = "$want" ] || fail "$what: udevadm saw [$got], expected [$want]"
}

both=$(printf '%s\n%s' "$reload" "$trigger")
expect "postinst configure" "$(run yes "$scratch/bin" postinst configure)" "$both"
expect "postrm remove" "$(run yes "$scratch/bin" postrm remove)" "$both"
expect "postrm purge" "$(run yes "$scratch/bin" postrm purge)" "$both"
expect "postrm upgrade (postinst follows)" "$(run yes "$scratch/bin" postrm upgrade)" ""
expect "postinst configure, failing udevadm" "$(run yes "$scratch/failing" postinst configure)" "$both"
expect "postrm remove, failing udevadm" "$(run yes "$scratch/failing" postrm remove)" "$both"
for script in "postinst configure" "postrm remove"; do
  expect "$script without udev" "$(run no "$scratch/bin" $script)" ""
  expect "$script without udevadm" "$(run yes "$scratch/empty" $script)" ""
done
# The service's user: a system user with its own group, in plugdev, no home made, no login;
# postinst twice (an upgrade) leaves it as it was.
user='getent passwd kplx | cut -d: -f1,6,7; [ "$(id -u kplx)" -lt 1000 ] && echo "system uid"; id -nG kplx
stat -c "%U %G %a" /etc/kplx/stations; [ -e /var/lib/kplx ] || echo "no home made"'
made=$(printf '%s\n' "kplx:/var/lib/kplx:/usr/sbin/nologin" "system uid" "kplx plugdev" "root root 755" "no home made")
got=$(inside no "$scratch/bin" "set -e; /bin/sh \$P/postinst configure; $user") || fail "postinst configure: $got"
[ "$got" = "$made" ] || fail "after postinst: [$got], expected [$made]"
got=$(inside no "$scratch/bin" "set -e; /bin/sh \$P/postinst configure; /bin/sh \$P/postinst configure; $user") ||
  fail "postinst configure twice: $got"
[ "$got" = "$made" ] || fail "after postinst twice: [$got], expected [$made]"

# A purge takes back the empty folders; a station's file, and the user that owns the logs, stay.
gone='for f in /etc/kplx /etc/kplx/stations/line-3.toml; do [ -e $f ] && echo "$f stays" || echo "$f gone"; done
getent passwd kplx >/dev/null && echo "kplx stays"'
got=$(inside no "$scratch/bin" "set -e; /bin/sh \$P/postinst configure; /bin/sh \$P/postrm purge; $gone") || fail "postrm purge: $got"
[ "$got" = "$(printf '%s\n' "/etc/kplx gone" "/etc/kplx/stations/line-3.toml gone" "kplx stays")" ] ||
  fail "after a purge: [$got]"
got=$(inside no "$scratch/bin" "set -e; /bin/sh \$P/postinst configure; echo '# line 3' >/etc/kplx/stations/line-3.toml
  /bin/sh \$P/postrm purge; $gone") || fail "postrm purge with a station: $got"
[ "$got" = "$(printf '%s\n' "/etc/kplx stays" "/etc/kplx/stations/line-3.toml stays" "kplx stays")" ] ||
  fail "after a purge with a station's file: [$got]"
echo "maintainer scripts: PASS"
