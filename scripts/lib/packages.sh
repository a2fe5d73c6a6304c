# Sourced by the scripts: installs, with apt-get, only the Debian packages that are missing.
#   need PACKAGE TEST...   notes PACKAGE when the command TEST fails
#   install_needed NAME    installs what was noted (sudo when not root); NAME prefixes the message

missing=()

need() {
  local package=$1; shift
  "$@" >/dev/null 2>&1 || missing+=("$package")
}

# What building check_db and running its unit and end-to-end tests on Linux need.
need_linux_build() {
  need build-essential command -v g++
  need build-essential command -v make
  need cmake command -v cmake
  need libgtest-dev test -e /usr/include/gtest/gtest.h
  need libssl-dev test -e /usr/include/openssl/evp.h
  need openssl command -v openssl  # the end-to-end suite's throwaway certificates
  need python3 command -v python3
  need tzdata test -e /usr/share/zoneinfo/America/Los_Angeles
  need postgresql-15 test -x /usr/lib/postgresql/15/bin/initdb
}

install_needed() {
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "$1: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -q
  # postgresql-15 sets up a default cluster on port 5432; nothing here starts or uses it.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  missing=()
}
