# Shared set-up for scripts/test and scripts/run.

ensure_packages() {
  local list="$1" missing=() p
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  if grep -q ':armhf$' "$list" && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $sudo dpkg --add-architecture armhf
  fi
  while read -r p; do
    [[ -z "$p" || "$p" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done < "$list"
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

export_java_home() {
  local jdk=/usr/lib/jvm/java-17-openjdk-amd64
  if [[ -d "$jdk" ]]; then
    export JAVA_HOME="$jdk"
    export PATH="$jdk/bin:$PATH"
  fi
}
