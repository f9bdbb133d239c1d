/*
 * Keeps the installed presenter in an atomic pointer. current() stops the program through qFatal
 * until install has been called with one.
 */
#include "Presenter.h"

#include <QtGlobal>

#include <atomic>

namespace {

std::atomic<Presenter *> installedPresenter {nullptr};

} // namespace

Presenter &Presenter::current()
{
    Presenter *presenter = installedPresenter.load();
    if (!presenter)
        qFatal("Presenter::current: no presenter installed");
    return *presenter;
}

void Presenter::install(Presenter *presenter)
{
    installedPresenter.store(presenter);
}
