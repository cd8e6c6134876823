# step: a file wrapped into an encrypted attachment (qorlex attach) and unpacked again (qorlex extract)
attach_dir=$(unix_path 'C:\')/demo-attach
rm -rf "$attach_dir" && mkdir -p "$attach_dir/mail" "$attach_dir/out"
for i in $(seq 1 40); do printf 'Quarterly figures, line %d: 1200 1350 1480\r\n' "$i"; done >"$attach_dir/figures.txt"
# A key of the installed core store protects the session key of the attachment.
qorlex attach 'C:\demo-attach\figures.txt' 'C:\demo-attach\mail' --key '{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}'
echo "the attachment's header (UTF-16 XML; the body is Base64 of the encrypted, compressed file):"
iconv -f UTF-16 -t UTF-8 "$attach_dir/mail/figures.vda" | head -14 | cut -c1-110
echo
qorlex extract 'C:\demo-attach\mail\figures.vda' 'C:\demo-attach\out'
qorlex extract 'C:\demo-attach\mail\figures.vda' 'C:\demo-attach\out'
if cmp -s "$attach_dir/figures.txt" "$attach_dir/out/figures.txt" && cmp -s "$attach_dir/figures.txt" "$attach_dir/out/figures (1).txt"; then
  echo "both extracted files equal the original; the second got a numbered name"
else
  echo "the extracted file differs from the original"
fi
rm -rf "$attach_dir"
echo
