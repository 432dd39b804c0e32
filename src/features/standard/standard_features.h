#pragma once

#include <memory>
#include <vector>

#include "features/clipboard/clipboard_surface.h"
#include "features/feature_runtime/feature_runtime.h"
#include "features/files/feature/files_feature.h"
#include "shell/feature/feature.h"

namespace tessavane {

struct StandardFeatureOptions {
    std::shared_ptr<ClipboardSurface> clipboard;  // the system clipboard
    FeatureRoutes routes;                         // where "Set up", "Check the link" and privacy lead
    FilesFeature::SavedAnnouncer announceSaved;   // tells the desktop of each saved file
};

// The four features in their fixed order: microphone, devices, clipboard, files.
std::vector<std::unique_ptr<Feature>> makeStandardFeatures(FeatureHost& host, StandardFeatureOptions options);

}  // namespace tessavane
