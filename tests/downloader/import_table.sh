#!/bin/bash
# The program's static import table names only libraries that Windows loads
# from its own folder whatever lies beside the program (the KnownDLLs), and
# the common controls, which the program's manifest binds to the system's
# side-by-side assembly. Anything else (version.dll, wininet.dll, msi.dll,
# ...) would be searched for beside the program first, and a planted copy
# would run elevated; those are loaded at run time from the system folder.
#
#   import_table.sh <objdump> <program>
set -uo pipefail
objdump="$1" program="$2"

known=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll
 imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll
 psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll
 ws2_32.dll ntdll.dll "
known=" $(printf '%s' "$known" | tr '\n' ' ') "  # every name between spaces, line ends included

listing="$("$objdump" -p "$program")" || { echo "cannot read the import table of $program"; exit 1; }
names="$(printf '%s\n' "$listing" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r')"
[ -n "$names" ] || { echo "no imports found in $program: is it a Windows program?"; exit 1; }

manifest_binds_controls() {
    grep -aq 'name="Microsoft.Windows.Common-Controls"' "$program" &&
        grep -aq 'version="6.0.0.0"' "$program"
}

status=0
while IFS= read -r name; do
    lower="$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')"
    case "$known" in *" $lower "*) continue ;; esac
    if [ "$lower" = comctl32.dll ] && manifest_binds_controls; then continue; fi
    echo "imported from a library Windows may look for beside the program: $name"
    status=1
done <<<"$names"
[ "$status" = 0 ] && echo "imports: $(printf '%s ' $names)"
exit "$status"
