# The service's base directory as the programs and an administrator expect
# it: config.xml, auth/, logfiles/ and ssl/ in one directory, the logs kept
# under /var/log and the keys under /etc by way of two links. Sourced by the
# package's postinst (its text is copied in when the package is made) and by
# `cmake --install`, so that both lay out the same thing. POSIX sh; every
# path is taken below ROOT, empty for this system or a package's DPKG_ROOT.
# Nothing that is already there is replaced: an edited config.xml, or a
# real logfiles/ or ssl/ directory left by an earlier install, stays.

# bastivo_lay_out ROOT STATE_DIR LOG_DIR SSL_DIR LOG_LINK SSL_LINK
#   The directories, and the links logfiles -> LOG_LINK and ssl -> SSL_LINK
#   in STATE_DIR (the link texts: relative where both lie under one
#   top-level directory). What a package ships; needs no privilege.
bastivo_lay_out() {
  for bastivo_dir in "$2" "$2/auth" "$3" "$3/access" "$3/attack" "$4"; do
    mkdir -p "$1$bastivo_dir"
  done
  if [ ! -e "$1$2/logfiles" ] && [ ! -L "$1$2/logfiles" ]; then ln -s "$5" "$1$2/logfiles"; fi
  if [ ! -e "$1$2/ssl" ] && [ ! -L "$1$2/ssl" ]; then ln -s "$6" "$1$2/ssl"; fi
}

# bastivo_id ROOT DATABASE NAME: the number of the user (passwd) or group
# (group) NAME, empty when there is none. Below another root its files are
# read; on this system the name service is asked, which also knows
# directory services.
bastivo_id() {
  if [ -z "$1" ]; then
    getent "$2" "$3" | cut -d: -f3
  elif [ -f "$1/etc/$2" ]; then
    grep "^$3:" "$1/etc/$2" | head -n 1 | cut -d: -f3
  fi
}

# bastivo_own ROOT UID GID MODE PATH: owner, group and mode of PATH, unless
# the administrator keeps their own with dpkg-statoverride.
bastivo_own() {
  if command -v dpkg-statoverride >/dev/null 2>&1 &&
     dpkg-statoverride ${1:+--root "$1"} --list "$5" >/dev/null 2>&1; then
    return 0
  fi
  chown "$2:$3" "$1$5"
  chmod "$4" "$1$5"
}

# bastivo_set_up ROOT STATE_DIR LOG_DIR SSL_DIR LOG_LINK SSL_LINK USER DEFAULT_CONFIG
#   The layout above, the system user and group USER (made when missing),
#   owners and modes, and config.xml copied from DEFAULT_CONFIG when the
#   base directory has none. Run as root.
#
#   Group USER is the service's and that of the administrators who run the
#   console on the same directory: the base directory and the logs are
#   group-writable (the console saves config.xml there, and either engine
#   writes the logs and the site profile), config.xml belongs to root with
#   the group allowed to write it, and auth/ and ssl/ (password files and
#   keys) are readable by the group and nobody else. The set-group-ID bit
#   gives what the console makes there to the group.
bastivo_set_up() {
  bastivo_lay_out "$1" "$2" "$3" "$4" "$5" "$6"
  if [ -z "$(bastivo_id "$1" passwd "$7")" ]; then
    if [ -n "$(bastivo_id "$1" group "$7")" ]; then
      bastivo_group="--gid $7"
    else
      bastivo_group="--user-group"
    fi
    # shellcheck disable=SC2086
    useradd ${1:+--prefix "$1"} --system $bastivo_group --home-dir "$2" --no-create-home \
      --shell /usr/sbin/nologin --comment "Bastivo web application firewall" "$7"
  fi
  bastivo_gid=$(bastivo_id "$1" group "$7")
  if [ -z "$bastivo_gid" ]; then
    echo "bastivo: the system group $7 is missing; $2 is left as it is" >&2
    return 1
  fi
  bastivo_own "$1" 0 "$bastivo_gid" 2770 "$2"
  bastivo_own "$1" 0 "$bastivo_gid" 2750 "$2/auth"
  for bastivo_dir in "$3" "$3/access" "$3/attack"; do
    bastivo_own "$1" 0 "$bastivo_gid" 2770 "$bastivo_dir"
  done
  bastivo_own "$1" 0 "$bastivo_gid" 2750 "$4"
  # Once: an edited file, or a link the administrator put there, is theirs.
  if [ ! -e "$1$2/config.xml" ] && [ ! -L "$1$2/config.xml" ]; then
    cp "$1$8" "$1$2/config.xml.new"
    chown "0:$bastivo_gid" "$1$2/config.xml.new"
    chmod 0664 "$1$2/config.xml.new"
    mv "$1$2/config.xml.new" "$1$2/config.xml"
  fi
}
