#pragma once

// The datagram format of the link, in one include.

#include "core/wire/device_channel.h"
#include "core/wire/haptics.h"
#include "core/wire/header.h"
#include "core/wire/link_payloads.h"
#include "core/wire/room.h"
#include "core/wire/seal.h"
