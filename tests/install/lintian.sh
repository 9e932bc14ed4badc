# Debian's package checker finds no error and no warning in the package
# that "cpack -G DEB" makes, and every note it still gives (I:, and the
# pedantic P:) is named and justified in the README's packaging section.
source "$(dirname "$0")/common.sh" "$@"
need "$cpack" lintian awk

log=$tmp/cpack.log
(cd "$build" && "$cpack" -G DEB -B "$tmp/out") >"$log" 2>&1 ||
    fail "cpack -G DEB failed:"$'\n'"$(cat "$log")"
debs=("$tmp"/out/vesp_*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] ||
    fail "cpack made no single vesp_*.deb: $(ls "$tmp/out")"
deb=${debs[0]}

# Its own complaint about running as root goes to standard error, apart
# from the tags. --fail-on makes any error or warning a non-zero status.
report=$(lintian --tag-display-limit 0 --display-info --pedantic \
    --fail-on error,warning "$deb" 2>"$tmp/lintian.err")
rc=$?
((rc == 0)) ||
    fail "lintian $(basename "$deb") (status $rc):"$'\n'"$report"$'\n'"$(cat "$tmp/lintian.err")"
# Belt and braces, should --fail-on ever change its meaning.
! grep -Eq '^[EW]: ' <<<"$report" || fail "lintian reports:"$'\n'"$report"

# The README section between "### As a Debian package" and the next
# heading names each remaining tag in backquotes, with its reason.
section=$(awk '/^### As a Debian package$/ { inside = 1; next }
               /^#/ { inside = 0 }
               inside' "$src/README.md")
[[ -n $section ]] || fail "README.md has no section '### As a Debian package'"
tags=$(sed -nE 's/^[IPXO]: [^ ]+ ([a-z0-9-]+).*/\1/p' <<<"$report" | sort -u)
for tag in $tags; do
    [[ $section == *"\`$tag\`"* ]] ||
        fail "lintian note '$tag' is not justified in README.md:"$'\n'"$report"
done

tags=${tags//$'\n'/ }
echo "lintian: $(basename "$deb"): no error or warning; notes: ${tags:-none}"
