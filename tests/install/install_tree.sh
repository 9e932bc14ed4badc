# "cmake --install" into a prefix, and again with DESTDIR, puts the binary,
# the manual page, the bash completion and the documents where the system's
# tools look for them, and writes nothing outside the chosen root.
source "$(dirname "$0")/common.sh" "$@"
need "$cmake" man bash cmp gzip

# Checks the installed tree under $1, the root that holds bin/, share/...,
# against the source tree. $2 is the staging folder or empty; the manifest
# names the files as the target system sees them, without DESTDIR.
check_tree()
{
    local root=$1 stage=$2 manifest=$build/install_manifest.txt file
    [[ -x $root/bin/vesp ]] || fail "$root/bin/vesp missing or not executable"
    [[ -x $root/bin/vesp-check ]] || fail "$root/bin/vesp-check missing or not executable"
    # installed|source; a .gz is compared by its decompressed text.
    local pairs="share/man/man1/vesp.1.gz|doc/vesp.1
share/bash-completion/completions/vesp|completion/vesp
share/man/man1/vesp-check.1.gz|doc/vesp-check.1
share/bash-completion/completions/vesp-check|completion/vesp-check
share/doc/vesp/README.md|README.md
share/doc/vesp/copyright|packaging/copyright
share/doc/vesp/changelog.gz|packaging/changelog" installed source
    while IFS='|' read -r installed source; do
        if [[ $installed == *.gz ]]; then
            gzip -dc "$root/$installed" 2>/dev/null | cmp -s - "$src/$source"
        else
            cmp -s "$root/$installed" "$src/$source"
        fi || fail "$root/$installed missing or not $source from the source tree"
    done <<<"$pairs"
    [[ ! -e $root/share/man/man1/vesp.1 && ! -e $root/share/doc/vesp/LICENSE ]] ||
        fail "uncompressed page or separate LICENSE installed beside the Debian files"

    [[ -s $manifest ]] || fail "no install manifest $manifest"
    while IFS= read -r file; do
        [[ $stage$file == "$root"/* && -f $stage$file ]] ||
            fail "manifest names $file, not a file below $root"
    done <"$manifest"

    # The installed binary runs, the page is found through its manual
    # folder, and bash-completion loads our script by the command's name.
    local hints
    hints=$("$root/bin/vesp") ||
        fail "installed binary failed when run without arguments"
    [[ $hints == "For usage details, try $root/bin/vesp -?"* ]] ||
        fail "installed binary printed: $hints"
    [[ $(man -M "$root/share/man" -w vesp 2>&1) == \
        "$root/share/man/man1/vesp.1.gz" ]] ||
        fail "man -M $root/share/man does not find vesp(1)"
    local registered
    registered=$(XDG_DATA_DIRS=$root/share HOME=$tmp bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion || exit 1
        __load_completion vesp && complete -p vesp' 2>&1) ||
        fail "bash-completion does not load vesp from $root/share: $registered"
    [[ $registered == "complete -F _vesp vesp" ]] ||
        fail "bash-completion loaded '$registered' for vesp"
    [[ $(man -M "$root/share/man" -w vesp-check 2>&1) == \
        "$root/share/man/man1/vesp-check.1.gz" ]] ||
        fail "man -M $root/share/man does not find vesp-check(1)"
    registered=$(XDG_DATA_DIRS=$root/share HOME=$tmp bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion || exit 1
        __load_completion vesp-check && complete -p vesp-check' 2>&1) ||
        fail "bash-completion does not load vesp-check from $root/share: $registered"
    [[ $registered == "complete -F _vesp_check vesp-check" ]] ||
        fail "bash-completion loaded '$registered' for vesp-check"
    local version
    version=$("$root/bin/vesp-check" --version) ||
        fail "installed vesp-check --version failed"
    [[ $version == "vesp-check "* ]] || fail "installed vesp-check --version printed: $version"
}

log=$tmp/install.log
"$cmake" --install "$build" --prefix "$tmp/prefix" >"$log" 2>&1 ||
    fail "cmake --install --prefix failed:"$'\n'"$(cat "$log")"
check_tree "$tmp/prefix" ""

# DESTDIR puts the whole /usr tree below the staging folder and leaves the
# real /usr alone: the files there (if any) keep their inode and time.
before=$(stat -c '%n %i %Y' /usr/bin/vesp /usr/share/man/man1/vesp.1.gz 2>&1)
DESTDIR=$tmp/stage "$cmake" --install "$build" --prefix /usr >"$log" 2>&1 ||
    fail "DESTDIR install failed:"$'\n'"$(cat "$log")"
check_tree "$tmp/stage/usr" "$tmp/stage"
[[ $(cd "$tmp/stage" && find . -mindepth 1 -maxdepth 1) == ./usr ]] ||
    fail "DESTDIR install wrote beside usr/: $(ls -A "$tmp/stage")"
after=$(stat -c '%n %i %Y' /usr/bin/vesp /usr/share/man/man1/vesp.1.gz 2>&1)
[[ $before == "$after" ]] || fail "DESTDIR install touched the real /usr"

echo "install: prefix and DESTDIR installs complete and contained"
