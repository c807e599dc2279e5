#pragma once

// Installs the command classes of this layer into the live layer at start-up:
// one EntityPool creator per handled kind, and the viewer keyword handlers of
// the danmaku command in the MessageDispatcher. Call once, before the robot runs.
void RegisterLiveCommands();
