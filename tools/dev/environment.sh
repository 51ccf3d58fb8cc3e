# Where commands run: the host's CPython when it has its headers, or else a
# Debian root made once with debootstrap and entered with bwrap.
#
# After setup_env: $env_name (host or root), $runner (runs a command there),
# $python (the chosen interpreter's command name, python3.14 by default).

suite=forky
mirror=http://deb.debian.org/debian

host_python_ok() {
  command -v "$python" >/dev/null 2>&1 &&
    "$python" -c 'import os, sysconfig, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null
}

# ---------------------------------------------------------------- Debian root
root_key() {
  { echo "$suite $mirror v1"; cat "$repo/tools/root-packages.txt"; } | sha256sum | cut -c1-16
}

# Installs the host packages that provide the given commands ("command:package ...").
ensure_host_tools() {
  local missing=() pair
  for pair in "$@"; do command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || die "need ${missing[*]} (install them, or provide $python with its headers)"
  step "installing host tools ${missing[*]}" \
    env DEBIAN_FRONTEND=noninteractive sh -c "apt-get update -q || true; apt-get install -y -q ${missing[*]}"
}

in_new_root() {  # run a command as root inside a root that is still being set up
  local root=$1; shift
  bwrap --bind "$root" / --dev /dev --proc /proc --tmpfs /tmp \
    --ro-bind /etc/resolv.conf /etc/resolv.conf \
    --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin --setenv DEBIAN_FRONTEND noninteractive \
    --setenv HOME /root -- "$@"
}

provision_root() {
  local root=$1 tmp="$1.partial"
  ensure_host_tools debootstrap:debootstrap
  rm -rf "$tmp"
  mkdir -p "$(dirname "$root")"
  say "provisioning a Debian $suite root with CPython 3.14 and 3.15 (first run only, a few minutes)"
  step "debootstrap $suite" \
    debootstrap --variant=minbase "$suite" "$tmp" "$mirror" /usr/share/debootstrap/scripts/sid
  # The mirror's release files may be past their validity date.
  printf 'Acquire::Check-Valid-Until "false";\nAPT::Sandbox::User "root";\nAPT::Install-Recommends "false";\n' \
    >"$tmp/etc/apt/apt.conf.d/90tolvern"
  step "apt-get update" in_new_root "$tmp" apt-get update -q
  # shellcheck disable=SC2046
  step "installing $(grep -cv '^#' "$repo/tools/root-packages.txt") packages" \
    in_new_root "$tmp" apt-get install -y -q $(grep -v '^#' "$repo/tools/root-packages.txt")
  in_new_root "$tmp" apt-get clean >/dev/null 2>&1 || true
  mv "$tmp" "$root"
  say "root ready: $root"
}

root_made() { [ -x "$root/usr/bin/python3.14" ] && [ -f "$root/.complete" ]; }

ensure_root() {
  ensure_host_tools bwrap:bubblewrap
  root="$cache/root-$(root_key)"
  root_made && return 0
  mkdir -p "$cache"
  # One provisioning at a time; a second caller waits and then reuses the root.
  exec 9>"$cache/.lock"
  flock 9
  if ! root_made; then
    rm -rf "$root"
    provision_root "$root"
    touch "$root/.complete"
  fi
  flock -u 9
}

# The host's certificate bundles named by the variables that pip and its libraries read,
# bound at the same paths, so that pip inside the root trusts what the host trusts.
ca_bundle_binds() {
  local file
  for file in "${PIP_CERT:-}" "${REQUESTS_CA_BUNDLE:-}" "${SSL_CERT_FILE:-}"; do
    [ -n "$file" ] && [ -f "$file" ] && printf '%s\n' --ro-bind "$file" "$file"
  done
  return 0
}

# Runs a command inside the root: the checkout and the current directory keep their paths.
in_root() {
  local binds=(--bind "$repo" "$repo")
  case "$PWD/" in "$repo"/*) ;; *) binds+=(--bind "$PWD" "$PWD") ;; esac
  mapfile -t -O ${#binds[@]} binds < <(ca_bundle_binds)
  mkdir -p "$toolchains"
  binds+=(--bind "$toolchains" "$toolchains")
  # `python` is the chosen interpreter: a link in the run's own /tmp, first on PATH.
  bwrap --bind "$root" / --dev /dev --proc /proc --tmpfs /tmp \
    --ro-bind /etc/resolv.conf /etc/resolv.conf "${binds[@]}" \
    --dir /tmp/dev-bin --symlink "/usr/bin/$python" /tmp/dev-bin/python \
    --setenv PATH /tmp/dev-bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    --setenv HOME /root --setenv PYTHONPATH "$repo" --chdir "$PWD" -- "$@"
}

# Inside the root only the checkout, the current directory and $toolchains are the
# host's; /tmp is the run's own. Warns of each argument (or --option=value) naming a
# host file that the run would not see (the root has no such path, or it is in /tmp).
# A relative path counts where it leads: ../x.py from the checkout is such a host file.
warn_hidden_paths() {
  [ "$env_name" = root ] || return 0
  local arg named path
  for arg in "$@"; do
    named=${arg#--*=}
    case "$named" in
      /*) path=$named ;;
      .. | ../* | */.. | */../*) path=$(realpath -ms -- "$named"); named="$named ($path)" ;;
      *) continue ;;
    esac
    [ -e "$path" ] || continue
    case "$path/" in "$repo"/* | "$PWD"/* | "$toolchains"/*) continue ;; esac
    case "$path/" in /tmp/*) ;; *) [ -e "$root$path" ] && continue ;; esac
    say "warning: $named is a host path that ./dev run cannot see: inside it only the checkout" \
      "($repo) and the current directory are the host's, and /tmp is private to the run"
  done
}

# ---------------------------------------------------------------- host python
host_venv_dir() { echo "$cache/venv-host-$("$python" -c 'import sys; print(sys.version, "v1")' | sha256sum | cut -c1-16)"; }

ensure_host_venv() {
  venv=$(host_venv_dir)
  [ -f "$venv/.complete" ] && return 0
  # The system's own packages are used where they are installed; pip brings the rest.
  step "creating a virtual environment for the host's $python" \
    "$python" -m venv --system-site-packages --clear "$venv"
  local missing=()
  "$venv/bin/python" -c 'import pytest' 2>/dev/null || missing+=(pytest)
  "$venv/bin/python" -c 'import hypothesis' 2>/dev/null || missing+=(hypothesis)
  "$venv/bin/python" -c 'import scikit_build_core' 2>/dev/null || missing+=(scikit-build-core)
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v ninja >/dev/null 2>&1 || missing+=(ninja)
  if [ ${#missing[@]} -gt 0 ]; then
    step "installing ${missing[*]}" "$venv/bin/python" -m pip install "${missing[@]}"
  fi
  touch "$venv/.complete"
}

in_host() { PATH="$venv/bin:$PATH" VIRTUAL_ENV="$venv" PYTHONPATH="$repo" "$@"; }

# ---------------------------------------------------------------- environment
choose_python() {
  local version=${TOLVERN_PYTHON:-3.14}
  case "$version" in
    3.14|3.15) python=python$version ;;
    *) die "TOLVERN_PYTHON=$version: choose 3.14 or 3.15" ;;
  esac
}

# Sets up where commands run. With `needs_root`, the host's interpreter is used
# only if it also has the given tools (the deeper checks need compilers and a
# debug interpreter the host seldom has); otherwise the root is.
setup_env() {
  if [ -z "${TOLVERN_DEV_FORCE_ROOT:-}" ] && host_python_ok; then
    if host_has "$@"; then
      env_name=host; ensure_host_venv; runner=in_host
      return
    fi
    say "the host has $python but not all of: $*; using the Debian root"
  fi
  {
    env_name=root; ensure_root; runner=in_root
  }
}

# Sets env_name and runner as setup_env does, but only where nothing needs setting up
# (the host's interpreter, or a root already made); false otherwise. For the checks of
# arguments, which come before any work.
env_at_hand() {
  if [ -z "${TOLVERN_DEV_FORCE_ROOT:-}" ] && host_python_ok; then
    env_name=host; venv=$(host_venv_dir); runner=in_host
    return
  fi
  root="$cache/root-$(root_key)"
  root_made || return 1
  env_name=root; runner=in_root
}

# True when every named command is on the host's PATH.
host_has() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || return 1; done
}
