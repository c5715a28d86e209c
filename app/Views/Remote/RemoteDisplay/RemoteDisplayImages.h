// The mirrored screen's artwork by name. Builds without image files get placeholders of these sizes,
// so layout and hit areas are those of the shipped pictures. Idempotent.
#pragma once

namespace quendle {

void registerRemoteDisplayImages();

}  // namespace quendle
