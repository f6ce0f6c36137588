#!/usr/bin/env bash
# Installs byteloom-<version>-win64.msi under Wine as a user would, silently: checks its tables,
# installs it, starts the program from the Start-menu shortcut and builds a file, upgrades to a
# higher version, is refused the lower one again, and uninstalls. The user's file in builtfiles
# lives through all of it. Usage: person_installs_byteloom.sh BUILD_TREE MSI_SCRIPT
source "$(dirname "$0")/winesession.sh"
need_tools msiinfo wixl
# Installing makes shortcuts, which Wine's menu builder would copy into the real home.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

(cd "$1" && cpack -G External -B "$work/package" >"$work/cpack.log") ||
    fail "cpack failed: $(cat "$work/cpack.log")"
found=("$work"/package/byteloom-*-win64.msi)
msi=${found[0]}
[ -f "$msi" ] || fail "cpack made no byteloom-<version>-win64.msi"
version=${msi##*/byteloom-}
version=${version%-win64.msi}
found=("$work"/package/_CPack_Packages/*/External/byteloom-"$version"-win64)
staged=${found[0]}

# (msiinfo writes a table's binary columns into files beside it, so it runs in $work.)
table() { (cd "$work" && msiinfo export "$msi" "$1") | tail -n +4 | tr -d '\r'; }
property() { table Property | awk -F '\t' -v name="$1" '$1 == name {print $2}'; }

# The tables: for the user alone, so no administrator is asked; the program's own version; the
# icon on the shortcut and in the list of installed apps; and no row that deletes files the
# user made in builtfiles (a row with no file name removes the folder only when it is empty).
summary=$(msiinfo suminfo "$msi")
word_count=$(awk -F ': ' '/^Source:/ {print $2 + 0}' <<<"$summary")
((word_count & 8)) || fail "the package asks for elevation (word count $word_count)"
[ -z "$(property ALLUSERS)" ] || fail "ALLUSERS is set: $(property ALLUSERS)"
exe_version=$(x86_64-w64-mingw32-windres -i "$staged/byteloom.exe" -O rc |
    sed -n 's/.*VALUE "ProductVersion", "\(.*\)".*/\1/p')
[[ "$(property ProductVersion)" = "$exe_version" && "$version" = "$exe_version" ]] ||
    fail "ProductVersion $(property ProductVersion), file name $version, byteloom.exe $exe_version"
[ "$(property ARPPRODUCTICON)" = byteloom.ico ] || fail "no ARPPRODUCTICON"
table Icon | grep -q '^byteloom\.ico	' || fail "no byteloom.ico in the Icon table"
table Shortcut | awk -F '\t' '$1 == "StartMenuShortcut" && $2 == "ProgramMenuFolder" &&
    $5 == "[#byteloom.exe]" && $9 == "byteloom.ico" {found = 1} END {exit !found}' ||
    fail "no plain Start-menu shortcut to byteloom.exe with the icon: $(table Shortcut)"
table LaunchCondition | grep -q '^NOT WIX_DOWNGRADE_DETECTED	A newer version of Byteloom is' ||
    fail "a downgrade is not refused with a message: $(table LaunchCondition)"
# Windows leaves a folder that the package made in the profile behind unless a row removes it
# (Wine removes a component's empty folder all the same).
for made in $(table Directory | awk -F '\t' '$3 != "." && $3 != "SourceDir" {print $1}'); do
    table RemoveFile | awk -F '\t' -v made="$made" '$3 == "" && $4 == made && $5 == 2 {found = 1}
        END {exit !found}' || fail "uninstalling would leave the folder $made behind"
done
removals=$(table RemoveFile | awk -F '\t' '$4 == "BUILTFILES" && $3 != ""')
[ -z "$removals" ] || fail "the package deletes files in builtfiles: $removals"

start_wine 96

# Windows' exit codes come back cut to 8 bits: 1603 (a failed install) as 67.
msiexec() {  # /i or /x, the package, the log's name
    local log="$work/$3.log" status=0
    wine msiexec "$1" "$(winepath -w "$2")" /qn /l*v "$(winepath -w "$log")" >/dev/null 2>&1 ||
        status=$?
    echo "$status"
}
user_folder() { winepath -u "$(wine cmd /c echo "%$1%" | tr -d '\r')" 2>/dev/null; }
folder="$(user_folder LOCALAPPDATA)/Programs/Byteloom"
[ -e "${folder%/Byteloom}" ] && programs_before=yes || programs_before=
shortcut="$(user_folder APPDATA)/Microsoft/Windows/Start Menu/Programs/Byteloom.lnk"
builtfiles="$folder/builtfiles"

# The versions of Byteloom in the list of installed apps, one line each (under Wine the entry
# is in HKLM even for a package installed for one user).
entries() {
    for hive in HKCU HKLM; do
        wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s \
            2>/dev/null | tr -d '\r'
    done | awk '/^HKEY_/ {name = ""} $1 == "DisplayName" {name = $3}
                name == "Byteloom" && $1 == "DisplayVersion" {print $3}'
}
# The products registered for this user: their names, or with an argument, that value.
products() {
    wine reg query 'HKCU\Software\Microsoft\Installer\Products' /s 2>/dev/null | tr -d '\r' |
        awk -v value="${1:-ProductName}" '$1 == value {print $3}'
}

# Install: the program, an empty builtfiles, the shortcut, one entry with its icon.
status=$(msiexec /i "$msi" install)
[ "$status" = 0 ] || fail "installing failed with $status: $(tail -n 30 "$work/install.log")"
cmp -s "$folder/byteloom.exe" "$staged/byteloom.exe" || fail "byteloom.exe is not installed"
[[ -d "$builtfiles" && -z "$(ls -A "$builtfiles")" ]] || fail "no empty builtfiles"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
[ "$(entries)" = "$version" ] || fail "the installed apps list $(entries), not $version"
[ "$(products)" = Byteloom ] || fail "the products registered are $(products)"
icon=$(products ProductIcon)
[ -f "$(winepath -u "$icon" 2>/dev/null)" ] || fail "the installed product has no icon ($icon)"
shortcut_icon=$(x86_64-w64-mingw32-strings -e l "$shortcut" | grep -o '[A-Z]:\\.*\.ico$' || true)
[ "$shortcut_icon" = "$icon" ] || fail "the shortcut's icon is '$shortcut_icon', not $icon"

# The program starts from the shortcut and builds into builtfiles. Wine's start does not wait
# for a shortcut's program, so the window tells its process.
wine start /unix "$shortcut" >"$work/app.log" 2>&1
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
[ -n "$window" ] || fail "the shortcut opened no Byteloom window"
pid=$(xdotool getwindowpid "$window")
type_into() {
    click "$1" "$2"
    sleep 0.2  # Wine may take the keys ahead of the click that moves the focus
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 20 "$3"
}
type_into 80 33 7      # the size box
type_into 84 73 mine.txt  # the name box
click 84 164           # Ones
check_file mine.txt $((7 * 1024)) '1{1022}'
click 84 292           # Exit
# The process lingers a moment after its window; an upgrade meanwhile could not replace it.
for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$pid" 2>/dev/null && fail "Exit did not end the program"

# A higher version, packed from the same staged files by the same script; its byteloom.exe
# carries a few more bytes at the end (which Windows ignores) to tell it from the old one.
IFS=. read -r major minor patch <<<"$version"
higher="$major.$minor.$((patch + 1))"
mkdir -p "$work/higher"
cp -r "$staged" "$work/higher/byteloom-$higher-win64"
printf 'higher' >>"$work/higher/byteloom-$higher-win64/byteloom.exe"
cmake -D CPACK_TEMPORARY_DIRECTORY="$work/higher/byteloom-$higher-win64" \
    -D CPACK_TOPLEVEL_DIRECTORY="$work/higher" -D CPACK_PACKAGE_VERSION="$higher" \
    -D CPACK_PACKAGE_FILE_NAME="byteloom-$higher-win64" -P "$2" >"$work/higher.log" 2>&1 ||
    fail "packing $higher failed: $(cat "$work/higher.log")"
higher_msi="$work/higher/byteloom-$higher-win64.msi"

status=$(msiexec /i "$higher_msi" upgrade)
[ "$status" = 0 ] || fail "upgrading failed with $status: $(tail -n 30 "$work/upgrade.log")"
[ "$(entries)" = "$higher" ] || fail "after the upgrade the installed apps list $(entries)"
[ "$(products)" = Byteloom ] || fail "after the upgrade the products registered are $(products)"
cmp -s "$folder/byteloom.exe" "$work/higher/byteloom-$higher-win64/byteloom.exe" ||
    fail "the upgrade did not install the new byteloom.exe"
[ -f "$shortcut" ] || fail "the upgrade lost the shortcut"
check_file mine.txt $((7 * 1024)) '1{1022}'

# The lower version again: refused because the newer one is there, and nothing changes. (Wine
# logs no launch condition's message; the tables' check above has it.)
status=$(msiexec /i "$msi" downgrade)
[ "$status" = 67 ] || fail "installing the lower version over the higher gave $status"
grep -q '^Property(S): WIX_DOWNGRADE_DETECTED = {' "$work/downgrade.log" ||
    fail "the refusal is not for the newer version: $(tail -n 30 "$work/downgrade.log")"
[ "$(entries)" = "$higher" ] || fail "after the refusal the installed apps list $(entries)"
cmp -s "$folder/byteloom.exe" "$work/higher/byteloom-$higher-win64/byteloom.exe" ||
    fail "the refused downgrade changed byteloom.exe"

# Uninstall: what the package installed goes, the user's file and its folder stay.
status=$(msiexec /x "$higher_msi" uninstall)
[ "$status" = 0 ] || fail "uninstalling failed with $status: $(tail -n 30 "$work/uninstall.log")"
[[ ! -e "$folder/byteloom.exe" && ! -e "$folder/README.md" ]] ||
    fail "uninstalling left $(ls "$folder")"
[ ! -e "$shortcut" ] || fail "uninstalling left the shortcut"
[ -z "$(entries)" ] || fail "uninstalling left the installed apps entry $(entries)"
[ -z "$(products)" ] || fail "uninstalling left the product registered"
if wine reg query 'HKCU\Software\Byteloom' >/dev/null 2>&1; then
    fail "uninstalling left its registry key"
fi
[ "$(ls "$builtfiles")" = mine.txt ] || fail "builtfiles holds $(ls "$builtfiles")"
check_file mine.txt $((7 * 1024)) '1{1022}'

# With nothing of the user's left, uninstalling leaves no folder behind.
rm "$builtfiles/mine.txt"
status=$(msiexec /i "$msi" reinstall)
[ "$status" = 0 ] || fail "installing again failed with $status"
status=$(msiexec /x "$msi" uninstall-empty)
[ "$status" = 0 ] || fail "uninstalling again failed with $status"
[ ! -e "$folder" ] || fail "uninstalling left $folder: $(find "$folder")"
[ -n "$programs_before" ] || [ ! -e "${folder%/Byteloom}" ] ||
    fail "uninstalling left the Programs folder it made"
echo "1 passed, 0 failed"
