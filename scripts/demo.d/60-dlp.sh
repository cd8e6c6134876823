# step: the DLP object: a key's GUID by its name (letter case ignored), a name no key bears, and the
# container folder's name in the user's language
qorlex dlp key-guid finance
qorlex dlp key-guid "No Such Key"
qorlex dlp container-name
