#pragma once
// Where the stack's server takes its connections in (see UpnpFrontDoor.cpp);
// internal to libKivUpnp.so.

#include "kiv/foundation/PeerRequestLimit.h"

/// The most connections waiting in the stack's request pool for a worker.
constexpr int kUpnpMostQueuedConnections = 1000;

/// Whether the door took the connection socket in and its worker has not yet
/// asked; then ticket is the admission it gave, for the worker to let go once
/// the first request's head is there. A ticket not admitted marks a
/// connection of a peer that had the most with heads still to come: its head
/// must be there already.
bool UpnpFrontDoorTake(int socket, kiv::foundation::PeerRequestLimit::Ticket& ticket);

/// The stack stopped: connections it took in and never served count no more.
void UpnpFrontDoorClear();
