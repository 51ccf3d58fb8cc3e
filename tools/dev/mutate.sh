# ./dev mutate: mutation testing of the native sources (tools/mutate.py), with
# universalmutator's rule engine installed, pinned, on first use.

mutate_tool=universalmutator==1.14.1

# Sets $mutate_python: an interpreter that has the tool and the test suite's packages.
ensure_mutate_tool() {
  if [ "$env_name" = host ]; then  # the host's virtual environment gets it beside pytest
    mutate_python="$venv/bin/python"
    [ -f "$venv/.$mutate_tool" ] && return 0
    step "installing $mutate_tool" "$mutate_python" -m pip install "$mutate_tool"
    touch "$venv/.$mutate_tool"
    return
  fi
  # In the root: a virtual environment over its packages, kept in the root itself.
  local home="/opt/tolvern-mutate-$python-${mutate_tool#*==}"
  mutate_python="$home/bin/python"
  [ -f "$root$home/.complete" ] && return 0
  local trust=() bundle=${PIP_CERT:-/etc/ssl/certs/ca-certificates.crt}
  step "creating a virtual environment for $mutate_tool" "$runner" "$python" -m venv --system-site-packages "$home"
  if [ -f "$bundle" ]; then  # pip in the root trusts the host's certificate authorities, not only Debian's
    cp "$bundle" "$root$home/host-ca.crt"
    trust=(PIP_CERT="$home/host-ca.crt" SSL_CERT_FILE="$home/host-ca.crt")
  fi
  step "installing $mutate_tool" "$runner" env "${trust[@]}" "$mutate_python" -m pip install "$mutate_tool"
  touch "$root$home/.complete"
}

run_mutate() {  # [--files PATH...] [--jobs N] [--list]
  ensure_mutate_tool
  local commit
  commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
  if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    commit="$commit with uncommitted changes"
  fi
  "$runner" "$mutate_python" "$repo/tools/mutate.py" --python "$python" --commit "$commit" "$@"
}
