# step: encryption, attachment and self-extractor without a key or password: the shell extension asks its (scripted) user, who agrees or cancels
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
shell_user QorlexEncrypt cancel
qorlex encrypt 'Q:\demo-guided\minutes.txt'
shell_user QorlexEncrypt key '{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}'
qorlex encrypt 'Q:\demo-guided\minutes.txt'
if ! grep -q Minutes "$prefix/qorlex-volume-backing/demo-guided/minutes.txt"; then
  echo "at rest minutes.txt is encrypted now; through Q: it reads: $(tr -d '\r' <"$ug_dir/minutes.txt")"
fi
ls "$ug_dir" "$ug_dir/mail"
for verb in QorlexCreateAttachment QorlexEncryptToExe QorlexEncrypt; do shell_user $verb clear; done
rm -rf "$ug_dir"
echo
