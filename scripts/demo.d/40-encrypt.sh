# step: a file on the protected volume encrypted in place under a key (qorlex encrypt), its state, and decrypted again (qorlex decrypt)
enc_dir=$(unix_path 'Q:\')/demo-encrypt
rm -rf "$enc_dir" && mkdir -p "$enc_dir"
for i in $(seq 1 20); do printf 'Salary review, line %d: 5200 5400 5650\r\n' "$i"; done >"$enc_dir/salaries.txt"
cp "$enc_dir/salaries.txt" "$prefix/demo-salaries.orig"
at_rest="$prefix/qorlex-volume-backing/demo-encrypt/salaries.txt"
at_rest_report() {
  echo "at rest in the volume's backing folder: $(head -c 24 "$at_rest" | od -An -c | tr -s ' ' | head -1)"
}
qorlex state 'Q:\demo-encrypt\salaries.txt'
at_rest_report
# The Finance key of the installed core store.
qorlex encrypt 'Q:\demo-encrypt\salaries.txt' --key '{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}'
qorlex state 'Q:\demo-encrypt\salaries.txt'
at_rest_report
if cmp -s "$enc_dir/salaries.txt" "$prefix/demo-salaries.orig"; then
  echo "read through the volume, the encrypted file is the original text"
fi
echo "the same key again leaves the file alone:"
qorlex encrypt 'Q:\demo-encrypt\salaries.txt' --key '{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}'
echo "a key the store does not hold is refused (87: the key cannot be loaded):"
qorlex encrypt 'Q:\demo-encrypt\salaries.txt' --key '{00000000-1111-2222-3333-444444444444}' || true
qorlex decrypt 'Q:\demo-encrypt\salaries.txt'
qorlex state 'Q:\demo-encrypt\salaries.txt'
at_rest_report
if cmp -s "$at_rest" "$prefix/demo-salaries.orig"; then
  echo "decrypted: the bytes at rest are the original text again"
fi
rm -rf "$enc_dir" "$prefix/demo-salaries.orig"
echo
