# step: the DLP object: a key's GUID by its name (case ignored), a name no key bears, the container folder's name
qorlex dlp key-guid finance
qorlex dlp key-guid "No Such Key"
qorlex dlp container-name
