# Sourced by the scripts that make a QEMU guest from the Debian packages installed here.

# Sets `release`, `kernel` and `modules` to the kernel the metapackage linux-image-amd64
# stands for (not the one this machine happens to run), or ends the script saying it is absent.
guest_kernel() {
  release=$(dpkg-query -W -f='${Depends}' linux-image-amd64 | grep -o 'linux-image-[^ ,]*' | head -1)
  release=${release#linux-image-}
  kernel=/boot/vmlinuz-$release
  modules=/lib/modules/$release
  if [ ! -r "$kernel" ] || [ ! -d "$modules" ]; then
    echo "make-guest: no kernel $release in /boot and /lib/modules" >&2
    exit 1
  fi
}

# Makes ROOT afresh with the folders given (below it) and busybox-static with its applets in bin.
guest_busybox_root() {
  local root=$1 applet
  shift
  rm -rf "$root"
  mkdir -p "$root/bin"
  local dir
  for dir in "$@"; do mkdir -p "$root/$dir"; done
  cp /bin/busybox "$root/bin/busybox"
  for applet in $("$root/bin/busybox" --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
  done
}

# Puts the kernel module at PATH (as modules.dep names it, compressed or not) into
# ROOT/lib/modules/NAME.ko, uncompressed, for busybox's insmod.
guest_copy_module() {
  local path=$1 root=$2 name=$3
  case "$path" in
    *.xz) xz -dc "$modules/$path" > "$root/lib/modules/$name.ko" ;;
    *.zst) zstd -qdc "$modules/$path" > "$root/lib/modules/$name.ko" ;;
    *) cp "$modules/$path" "$root/lib/modules/$name.ko" ;;
  esac
}
