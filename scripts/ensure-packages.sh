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
