# Sourced by the top-level commands: ensure_packages PKG... installs the Debian
# packages that are missing (root: one apt-get update, then apt-get install),
# or prints the exact command to run and stops.
ensure_packages() {
    local missing=() pkg need_i386=0
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
            [[ "$pkg" == *:i386 ]] && need_i386=1
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local add_arch=""
    if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        add_arch="dpkg --add-architecture i386 && "
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run as root:" >&2
        echo "  ${add_arch}apt-get update && apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    [ -n "$add_arch" ] && dpkg --add-architecture i386
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What the library and its tests need on every build (cpp-httplib: qe-host serve).
QE_BASE_PACKAGES=(cmake ninja-build g++ rapidjson-dev libfast-float-dev libyaml-dev libgtest-dev libgmock-dev libcli11-dev libcpp-httplib-dev)
QE_I386_PACKAGES=(g++-multilib libyaml-dev:i386 libgtest-dev:i386 libcpp-httplib-dev:i386)
# The tests of qe-host serve render /docs in a headless browser.
QE_BROWSER_PACKAGES=(chromium)

# The build installs Swagger UI with npm (any Node.js with npm will do, so
# Debian's is installed only when there is none). The OpenAPI tests validate with
# Python's openapi-spec-validator, which these machines' image carries; Debian
# does not package it and PyPI is out of reach, so without it they validate
# with the npm validator the build installs beside Swagger UI, and say so.
ensure_web_tools() {
    command -v npm >/dev/null 2>&1 || ensure_packages nodejs npm
    if ! python3 -c 'import openapi_spec_validator' >/dev/null 2>&1; then
        echo "note: python3 has no openapi_spec_validator; the OpenAPI tests use the npm validator" >&2
    fi
}
# Bench-only anchors: never needed by the library, run.sh or test.sh.
QE_BENCH_PACKAGES=(libbenchmark-dev nlohmann-json3-dev libsimdjson-dev libmsgpack-cxx-dev libyaml-cpp-dev)
# The 32-bit benchmarks: Google Benchmark for i386, and only the runtime
# libraries of simdjson and yaml-cpp, whose development packages cannot be
# installed for both architectures (the 64-bit headers serve both).
QE_BENCH_I386_PACKAGES=(libbenchmark-dev:i386 libsimdjson14:i386 libyaml-cpp0.7:i386)

# The 32-bit Windows target: Debian's mingw-w64 (posix threads, for std::thread and
# std::mutex), wine to run what it builds, and dpkg-dev for apt-get source, which
# fetches the libyaml and googletest sources that the win32 build cross-compiles (and
# cpp-httplib's, for its whole single header); python3 writes the package's zip
# (packaging/write_zip.py).
QE_WIN32_PACKAGES=(g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev python3)

# ensure_source_entries: makes apt-get source work by adding deb-src entries for the
# Debian suites the machine already installs from (root: writes them to
# /etc/apt/sources.list.d/qe-deb-src.sources and runs apt-get update), or prints
# what to run and stops.
QE_DEB_SRC_LIST=/etc/apt/sources.list.d/qe-deb-src.sources
ensure_source_entries() {
    local package found=1
    for package in libyaml googletest cpp-httplib; do
        apt-cache showsrc "$package" 2>/dev/null | grep -q "^Package: $package\$" || found=0
    done
    [ $found -eq 1 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "No Debian source entries for apt-get source. Run as root:" >&2
        echo "  source scripts/ensure-packages.sh && ensure_source_entries" >&2
        exit 1
    fi
    local entries
    entries="$(qe_debian_source_entries)"
    if [ -z "$entries" ]; then
        echo "No Debian archive among the apt sources; cannot add deb-src entries." >&2
        exit 1
    fi
    echo "Adding deb-src entries: $QE_DEB_SRC_LIST"
    printf '%s\n' "$entries" >"$QE_DEB_SRC_LIST"
    apt-get update -q
}

# Prints a deb822 deb-src stanza for every enabled deb entry from a Debian archive,
# in both the one-line (.list) and the deb822 (.sources) formats, skipping our own file.
qe_debian_source_entries() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        # deb [options] URI suite [component...]
        awk '$1 == "deb" {
                i = 2; signed = ""
                if ($2 ~ /^\[/) {
                    for (; i <= NF; i++) {
                        if ($i ~ /signed-by=/) { signed = $i; sub(/.*signed-by=/, "", signed); sub(/\]$/, "", signed) }
                        if ($i ~ /\]$/) { i++; break }
                    }
                }
                uri = $i; suite = $(i + 1); comps = ""
                for (j = i + 2; j <= NF; j++) comps = comps " " $j
                if (uri !~ /debian/ && signed !~ /debian-archive/) next
                print "Types: deb-src"; print "URIs: " uri; print "Suites: " suite
                if (comps != "") print "Components:" comps
                if (signed != "") print "Signed-By: " signed
                print ""
            }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && [ "$file" != "$QE_DEB_SRC_LIST" ] || continue
        awk 'function flush() {
                if (types ~ /(^| )deb( |$)/ && types !~ /deb-src/ && enabled !~ /^[Nn]o/ &&
                    (uris ~ /debian/ || signed ~ /debian-archive/)) {
                    print "Types: deb-src"; print "URIs: " uris; print "Suites: " suites
                    if (comps != "") print "Components: " comps
                    if (signed != "") print "Signed-By: " signed
                    print ""
                }
                types = uris = suites = comps = signed = enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            # A continuation line (an inline key) belongs to the field above it.
            /^[ \t]/ { if (key == "signed-by:") signed = signed "\n" $0; next }
            { key = tolower($1); sub(/^[^:]*:[ \t]*/, ""); value = $0 }
            key == "types:" { types = value } key == "uris:" { uris = value }
            key == "suites:" { suites = value } key == "components:" { comps = value }
            key == "signed-by:" { signed = value } key == "enabled:" { enabled = value }
            END { flush() }' "$file"
    done
}
