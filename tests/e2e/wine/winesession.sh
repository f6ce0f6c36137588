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
