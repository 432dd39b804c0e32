/*
 * Only one kind exists, so the text is always the notStarted one.
 */
#include "core/runtime/runtime_error.h"

#include "text/l.h"

namespace tessavane {

RuntimeError::RuntimeError(Kind kind) : kind_(kind), text_(L::t("runtime.error.notStarted")) {}

}  // namespace tessavane
