# shellcheck shell=bash
# shellcheck disable=SC2034 # the controls' places are for the tests that source this
# Shared by the tests that run Windows programs under Wine in an X server of their own, with no
# window manager (so an X window is a window's client area alone). Source it, then call
# start_wine [DPI]: it makes a private Wine prefix at that DPI (96 when not given) and starts
# Xvfb. Everything it starts ends with the test.
source "$(dirname "${BASH_SOURCE[0]}")/../session.sh"
need_tools wine wineboot wineserver

# Wine keeps Windows' Unicode file names on the Linux side in the locale's character set.
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEPREFIX="$work/wine"
end_more() { wineserver -k 2>/dev/null || true; }

start_wine() {
    # X first: the prefix's desktop process, started by wineboot, draws through it.
    start_xvfb
    mkdir -p "$WINEPREFIX"
    wineboot --init >"$work/wineboot.log" 2>&1 ||
        fail "the Wine prefix did not start: $(cat "$work/wineboot.log")"
    # Debian's Wine leaves its own fonts out of a new prefix; Windows has them, the labels'
    # MS Sans Serif among them.
    ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    if [ "${1:-96}" != 96 ]; then
        wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
            >/dev/null 2>&1 || fail "could not set $1 dpi"
    fi
}

# byteloom.exe's controls, by their centres in the client area (pixels at 96 dpi).
size_box=(80 33)
name_box=(84 73)
ok_button=(158 55)  # of the "Error" box
random_characters=(84 100)
ones=(84 164)
show_files=(84 260)
exit_button=(84 292)

type_into() {  # x y text: clicks into a box and types text over what it holds
    click "${@:1:2}"
    sleep 0.2  # Wine may take the keys ahead of the click that moves the focus
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 20 "$3"
}
caption() { xdotool getwindowname "$window" 2>/dev/null || true; }
