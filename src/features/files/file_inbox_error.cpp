#include "features/files/file_inbox_error.h"

#include "text/l.h"

namespace tessavane {

// The same words as the bulk channel's "no room": to the player both mean the file could not be kept.
FileInboxError::FileInboxError(Code code) : code_(code), text_(L::t("files.error.noRoom")) {}

}  // namespace tessavane
