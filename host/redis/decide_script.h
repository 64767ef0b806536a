// SPDX-License-Identifier: MIT
// The script that decides in the server, from decide.lua.
#ifndef KERN_RATE_REDIS_DECIDE_SCRIPT_H
#define KERN_RATE_REDIS_DECIDE_SCRIPT_H

namespace kern_rate::redis {

extern const char kDecideScript[];

}

#endif
