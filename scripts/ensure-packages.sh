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

# What the library and its tests need on every build.
QE_BASE_PACKAGES=(cmake ninja-build g++ rapidjson-dev libfast-float-dev libyaml-dev libgtest-dev libgmock-dev libcli11-dev)
QE_I386_PACKAGES=(g++-multilib libyaml-dev:i386 libgtest-dev:i386)
# Bench-only anchors: never needed by the library, run.sh or test.sh.
QE_BENCH_PACKAGES=(libbenchmark-dev nlohmann-json3-dev libsimdjson-dev libmsgpack-cxx-dev libyaml-cpp-dev)
# The 32-bit benchmarks: Google Benchmark for i386, and only the runtime
# libraries of simdjson and yaml-cpp, whose development packages cannot be
# installed for both architectures (the 64-bit headers serve both).
QE_BENCH_I386_PACKAGES=(libbenchmark-dev:i386 libsimdjson14:i386 libyaml-cpp0.7:i386)
