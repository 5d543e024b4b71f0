#pragma once
// A container on a generated file of bursts, shown in a window of its own: the start of the
// container and keyboard tests.
#include "tools/tragen/generator.h"
#include "trdisplay/trcntn.h"

#include <QWidget>

#include <memory>
#include <string>

// Sets of 4096 samples with a burst after 256 samples before the trigger.
inline TGeneratorOptions BurstOptions(int sets)
{
    TGeneratorOptions options;
    options.Sets = sets;
    options.SamplesPerSet = 4096;
    options.Signal = TSignalKind::Burst;
    options.PreTrigger = 256;
    return options;
}

// A 900 x 600 window filled by a container that shows path; the window owns the container.
inline TTRDiagramContainer *ShowBurstWindow(std::unique_ptr<QWidget> &window, const std::string &path)
{
    window = std::make_unique<QWidget>();
    window->resize(900, 600);
    auto *container = new TTRDiagramContainer(window.get());
    container->setGeometry(0, 0, 900, 600);
    window->show();
    container->LoadFile(path);
    return container;
}
