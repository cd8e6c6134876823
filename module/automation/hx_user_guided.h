#pragma once
// The user-guided routes of the actions, taken when the caller gives no key id (or no password): the
// module hands the file to the shell extension as if the user had picked the command from its context
// menu, the extension asks its user, and the module judges the outcome by what exists on disk. The
// methods check their arguments (missing source or destination) and work out the target name before
// they come here.
#include "vd_path.h"

// create_attachment without a key id: 0 and the target's file name in *file_name (when given) when the
// target exists afterwards, else 1 with "File is not present after encryption!\n".
HRESULT user_guided_attachment(const wchar_t* trace_name, const VD_path& source, const VD_path& target,
                               BSTR* file_name);

// create_selfextractor without a password: as user_guided_attachment, with
// "File is not present after self encryption!\n".
HRESULT user_guided_selfextractor(const wchar_t* trace_name, const VD_path& source, const VD_path& target,
                                  BSTR* file_name);

// encrypt_file (or encrypt_file_with_wiping) without a key id: 0 when the file is encrypted afterwards,
// else 1 with "User guided encryption failed or was aborted!\n".
HRESULT user_guided_encrypt(const wchar_t* trace_name, const VD_path& path, bool wipe);
