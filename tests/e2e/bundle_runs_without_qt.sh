#!/usr/bin/env bash
# The portable archive on a Debian 12 root that has never had Qt: a minbase root with only the
# base libraries that every desktop has, and Xvfb and the tools to drive it. Unpacked there, the
# program must find every library, show its window, build a file as a person does, load its Qt
# from its own folder, and run again once the folder has moved. The root is made once per build
# tree (BUILD_TREE/bundle-root) and reused. Needs root for debootstrap, chroot and the mounts:
# skipped (77) otherwise.
# Usage: bundle_runs_without_qt.sh BUILD_TREE
set -euo pipefail

# What a desktop has, by the folder's rule, and what the test needs in the root besides.
base=(libx11-6 libx11-xcb1 libxcb1 libgl1 libegl1 libfontconfig1 libfreetype6 libdbus-1-3
      libxkbcommon0 libxkbcommon-x11-0 fonts-dejavu-core)
tools=(xvfb xauth xdotool x11-utils)

fail() { echo "FAIL: $*" >&2; exit 1; }

# Inside the root: the unpacked folder in a real X server.
inside() {  # folder
    local folder=$1 moved="/tmp/moved here/byteloom"
    source "$(dirname "$0")/xsession.sh"

    # Every library the program and its plugins ask for is in the folder or in the root's base.
    ldd "$folder/byteloom" >"$work/ldd" || fail "ldd failed: $(cat "$work/ldd")"
    ! grep 'not found' "$work/ldd" || fail "the program misses libraries"
    local plugin
    for plugin in "$folder"/plugins/*/*.so; do
        LD_LIBRARY_PATH="$folder/lib" ldd "$plugin" >"$work/ldd" || fail "ldd $plugin failed"
        ! grep 'not found' "$work/ldd" || fail "${plugin#"$folder/"} misses libraries"
    done

    start_program "$folder/byteloom"
    builtfiles="$folder/builtfiles"
    loaded_from "$folder"
    local icon
    icon=$(xprop -id "$window" _NET_WM_ICON 2>/dev/null || true)
    case $icon in "" | *"not found"*) fail "the window has no icon" ;; esac
    type_into "${size_box[@]}" 1000
    type_into "${name_box[@]}" ones.txt
    click "${ones[@]}"
    wait_for_caption "File Built."
    check_file ones.txt 1024000 '1{1022}'
    exit_program

    # Moved, and asked for the desktop portal's theme and IBus, which come from the folder too.
    mkdir -p "$(dirname "$moved")"
    mv "$folder" "$moved"
    QT_QPA_PLATFORMTHEME=xdgdesktopportal QT_IM_MODULE=ibus launch_program "$moved/byteloom"
    builtfiles="$moved/builtfiles"
    loaded_from "$moved" plugins/platformthemes/libqxdgdesktopportal.so \
        plugins/platforminputcontexts/libibusplatforminputcontextplugin.so
    type_into "${name_box[@]}" moved.txt
    click "${zeroes[@]}"
    wait_for_caption "File Built."
    check_file moved.txt 1024000 '0{1022}'
    check_file ones.txt 1024000 '1{1022}'
    exit_program
}

# The running program's Qt libraries and ICU (which the root has too, for its GL drivers) and its
# plugins all come from its folder.
loaded_from() {  # folder, further plugins
    local maps folder=$1
    shift
    maps=$(sed -n 's|^[^/]*\(/.*\)$|\1|p' "/proc/$app/maps" | sort -u)
    local lib
    for lib in lib/libQt6Core.so lib/libQt6Gui.so lib/libQt6Widgets.so lib/libQt6DBus.so \
               lib/libQt6XcbQpa.so lib/libicuuc.so plugins/platforms/libqxcb.so \
               plugins/platforminputcontexts/libcomposeplatforminputcontextplugin.so "$@"; do
        grep -qF "$folder/$lib" <<<"$maps" || fail "$lib was not loaded from $folder: $maps"
    done
    ! grep -v "^$folder/" <<<"$maps" | grep -E '/lib(Qt6|icu)' || fail "Qt was loaded from elsewhere"
}

if [ "${1:-}" = --inside ]; then
    inside "$2"
    echo "1 passed, 0 failed"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Skipped: making and entering a Debian root needs root."
    exit 77
fi
# The mounts live in a mount namespace of the test's own, so that none outlives it even when it
# is killed; on a normal end they are undone as well.
if [ -z "${BYTELOOM_OWN_MOUNTS:-}" ]; then
    exec env BYTELOOM_OWN_MOUNTS=1 unshare --mount --propagation private bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$build/bundle-root
command -v debootstrap >/dev/null || fail "missing debootstrap (scripts/setup.sh installs it)"
exec {lock}>"$build/bundle-root.lock"
flock "$lock"

mounted=()
unmount_all() {
    local at
    for ((at = ${#mounted[@]} - 1; at >= 0; at--)); do
        umount -l "${mounted[at]}" 2>/dev/null || true
    done
    mounted=()
}
trap unmount_all EXIT
mount_into() {  # root
    mount -t proc proc "$1/proc"
    mounted+=("$1/proc")
    mount --bind /dev "$1/dev"
    mounted+=("$1/dev")
    mount -t tmpfs tmpfs "$1/tmp"
    mounted+=("$1/tmp")
}
in_root() {  # root, command...
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 chroot "$@"
}

# The root, made once: debootstrap's minbase and the packages above with what they depend on.
wanted=$(printf '%s\n' "${base[@]}" "${tools[@]}")
if [ "$(cat "$root/.byteloom-packages" 2>/dev/null)" != "$wanted" ]; then
    echo "Making the Debian 12 root in $root (once per build tree)..."
    # shellcheck disable=SC2016 # apt's own fields, not the shell's
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
             awk '$2 == "bookworm" { print $1; exit }')
    [ -n "$mirror" ] || fail "apt's sources name no mirror for bookworm"
    rm -rf "$root" "$root.new"
    debootstrap --variant=minbase bookworm "$root.new" "$mirror" >"$build/bundle-root.log" 2>&1 ||
        fail "debootstrap failed: $(tail -n 20 "$build/bundle-root.log")"
    mount_into "$root.new"
    in_root "$root.new" apt-get install -y -qq --no-install-recommends "${base[@]}" "${tools[@]}" \
        >>"$build/bundle-root.log" 2>&1 ||
        fail "installing into the root failed: $(tail -n 20 "$build/bundle-root.log")"
    in_root "$root.new" apt-get clean
    unmount_all
    printf '%s\n' "$wanted" >"$root.new/.byteloom-packages"
    mv "$root.new" "$root"
fi
# It has ICU (for the GL drivers), but never had Qt.
[ -z "$(find "$root" -xdev -name 'libQt*' -print -quit)" ] || fail "the root has a Qt of its own"

# Every desktop has a machine id, which D-Bus clients such as Qt's IBus input context ask for.
[ -s "$root/etc/machine-id" ] ||
    printf '%s\n' "$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')" >"$root/etc/machine-id"

mount_into "$root"
work=$(mktemp -d "$root/tmp/bundle.XXXXXX")
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
archive=("$work"/package/byteloom-*.tar.gz)
mkdir "$work/unpacked"
tar -xzf "${archive[0]}" -C "$work/unpacked"
folder=("$work"/unpacked/byteloom-*)

# The folder leaves the base to the system: none of its libraries is bundled.
for library in libc.so libm.so libstdc++.so libgcc_s.so libX11.so libX11-xcb.so libxcb.so \
               libGL.so libGLX.so libEGL.so libfontconfig.so libfreetype.so libdbus-1.so \
               libxkbcommon.so libxkbcommon-x11.so; do
    [ -z "$(find "${folder[0]}/lib" -name "$library*" -print -quit)" ] ||
        fail "the folder carries $library, which the system has"
done

mkdir "$work/e2e"
cp "$here/bundle_runs_without_qt.sh" "$here/xsession.sh" "$here/session.sh" "$work/e2e/"
in_root "$root" bash "${work#"$root"}/e2e/bundle_runs_without_qt.sh" --inside \
    "${folder[0]#"$root"}"
