#include "store/db.h"

#include <system_error>

#include "store/db_impl.h"
#include "store/rebuild.h"
#include "store/schema.h"
#include "store/sqlite_util.h"

namespace tw::store {

Db::Impl::~Impl() {
  // A rebuild still running stops after its current chunk (it runs again at the next opening);
  // the writer then stores what it holds.
  stop_rebuild.store(true);
  if (rebuild.joinable()) rebuild.join();
  writer.reset();
  conn.reset();
}

Db::Db(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Db::~Db() = default;

Result<std::shared_ptr<Db>> Db::open(const std::filesystem::path& path, const DbOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->path = path;

  auto shared = detail::open_connection(path, options.busy_timeout_ms);
  if (!shared) return std::unexpected(shared.error());
  impl->conn = std::move(*shared);

  auto needs_rebuild = detail::migrate(*impl->conn);
  if (!needs_rebuild) return std::unexpected(needs_rebuild.error());

  auto writer_conn = detail::open_connection(path, options.busy_timeout_ms);
  if (!writer_conn) return std::unexpected(writer_conn.error());
  try {
    (*writer_conn)->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  } catch (const std::exception& e) {
    return fail(detail::error_text(e));
  }

  impl->writer = std::make_unique<detail::TradeWriter>(std::move(*writer_conn), options);
  if (auto started = impl->writer->start(); !started) return std::unexpected(started.error());

  if (*needs_rebuild) {
    // The writer waits for the rebuild, so the two never compete for the write lock and no row
    // is copied twice; pushes queue up meanwhile.
    try {
      Impl* self = impl.get();
      impl->rebuild = std::thread([self] {
        detail::rebuild_big_trades(self->path, self->options, self->stop_rebuild);
        self->writer->release();
      });
    } catch (const std::system_error&) {
      // Without a thread the rebuild waits for the next opening; the writer must not.
      impl->writer->release();
    }
  } else {
    impl->writer->release();
  }
  return std::shared_ptr<Db>(new Db(std::move(impl)));
}

void Db::push_trade(const types::NormalizedTrade& trade) { impl_->writer->push(types::NormalizedTrade(trade)); }

void Db::push_trade(types::NormalizedTrade&& trade) { impl_->writer->push(std::move(trade)); }

void Db::push_trades(std::vector<types::NormalizedTrade>& trades) { impl_->writer->push_many(trades); }

Result<void> Db::flush() { return impl_->writer->flush(); }

WriterStats Db::writer_stats() const { return impl_->writer->stats(); }

void Db::stop_writer() {
  // A rebuild still running stops after its chunk (and runs again at the next opening); the writer
  // then stores what it holds.
  impl_->stop_rebuild.store(true);
  if (impl_->rebuild.joinable()) impl_->rebuild.join();
  impl_->writer->stop();
}

}  // namespace tw::store
