#pragma once
// The designed values of the options that scenes, frames and image and text
// sources read, for code that runs without the options dialog (tests,
// benchmarks, a display started before its dialog exists).

class MapDisplayOptions;

// Sets every scene-related control to its designed value.
void FillSceneOptionDefaults(MapDisplayOptions& options);
