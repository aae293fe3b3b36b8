/*
 * Runs picture-making work on its worker thread and hands each result back through a latest-value
 * slot, whose callback on the GUI thread forwards it to onScaled.
 */
#include "UI/Picture/PictureScaler.h"

PictureScaler::PictureScaler(QObject* parent)
    : QObject(parent)
    , results_(this,
          [this](Scaled scaled) {
              if (onScaled) {
                  onScaled(scaled.ticket, scaled.picture, scaled.tag);
              }
          })
    , worker_("scale")
{
}

PictureScaler::~PictureScaler()
{
    worker_.stop(WorkerThread::Waiting::drop); // nothing is put into the slot from here on
}

void PictureScaler::request(std::uint64_t ticket, std::uint64_t tag, Work work)
{
    worker_.replaceWaiting([this, ticket, tag, work = std::move(work)] {
        results_.put(Scaled { ticket, tag, work() });
    });
}
