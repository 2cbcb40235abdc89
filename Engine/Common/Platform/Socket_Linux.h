// The socket handle's descriptor, for the layer's other socket modules (datagrams) that make
// their own calls on the same handle type. Linux only, internal to the layer.
// Threads: as Socket.h; the descriptor stays valid while the caller holds a reference.
#pragma once

#include "Platform/Socket.h"

namespace Quenstrel::Platform
{

int SocketDescriptor(Socket s);
// A handle with one reference around an open descriptor; null (the descriptor closed, the last
// error set) when out of memory.
Socket WrapSocketDescriptor(int fd);

}  // namespace Quenstrel::Platform
