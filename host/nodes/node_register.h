// Registration of the host's own node types.
#pragma once

namespace kit {

// Registers the material, the host's shaders, the scene objects and the render settings with
// their descriptions from the host's resource folder. Called once by the registry.
void RegisterHostNodeTypes();

}  // namespace kit
