#pragma once
// Installs the messaging core's own product parts into `UserParts` (the group manager, the message
// builder, the joined-group cache and the report task), filling empty slots only, so tests may keep
// installing fakes after it. Called once at start-up, before the core initialises.

namespace imcore {

void InstallCoreParts();

}  // namespace imcore
