# step: actions without a key or password on the protected volume: the shell extension asks its (scripted) user, who agrees, then cancels
ug_dir=$(unix_path 'Q:\')/demo-guided
rm -rf "$ug_dir" && mkdir -p "$ug_dir/mail"
printf 'Minutes of the board meeting\r\n' >"$ug_dir/minutes.txt"
shell_user() {
  echo "\$ QorlexShellUser $*"
  "$here/wine-run" "$prefix/drive_c/Program Files/Qorlex/QorlexShellUser.exe" "$@" || true
}
shell_user QorlexCreateAttachment key '{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}'
qorlex attach 'Q:\demo-guided\minutes.txt' 'Q:\demo-guided\mail'
shell_user QorlexCreateAttachment cancel
qorlex attach 'Q:\demo-guided\minutes.txt' 'Q:\demo-guided\mail'
# The user's password is stored protected for the user (never as text); here it comes from standard input.
echo 'guided pass phrase' | shell_user QorlexEncryptToExe password
: | qorlex sfx 'Q:\demo-guided\minutes.txt' 'Q:\demo-guided\mail'
shell_user QorlexEncryptToExe cancel
: | qorlex sfx 'Q:\demo-guided\minutes.txt' 'Q:\demo-guided\mail'
ls "$ug_dir/mail"
for verb in QorlexCreateAttachment QorlexEncryptToExe; do shell_user $verb clear; done
rm -rf "$ug_dir"
echo
