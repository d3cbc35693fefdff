# Quick start: `make run` builds and starts the program here; `make test`
# builds and runs every test, then again under the sanitizers.
JOBS    ?= $(shell nproc)
BUILD   ?= build
ASAN    ?= build-asan
PREFIX  ?= /usr/local
DESTDIR ?=
# Warnings are errors in the project's own checks: `make test` turns them
# on (for the builds it makes), `make run` and `make install` only warn.
WERROR  ?= OFF
test test-plain test-asan: WERROR = ON

.PHONY: all deps deps-build deps-test deps-bench run test test-plain test-asan bench fuzz install clean

# Debian packages the builds need; installs what is missing (scripts/deps.sh).
deps: deps-test deps-bench
deps-build:
	@./scripts/deps.sh build
deps-test:
	@./scripts/deps.sh test
deps-bench:
	@./scripts/deps.sh bench

all: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWAY_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: all
	./$(BUILD)/talloway

test: test-plain test-asan

test-plain: deps-test all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps-test
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTALLOWAY_SANITIZE=ON -DTALLOWAY_WERROR=$(WERROR) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Benchmarks against SQLite (not part of `make test`).
bench: deps-bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTALLOWAY_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	./bench/run.sh build-bench

# Coverage-guided fuzzing with libFuzzer for a set time per target
# (FUZZ_SECONDS, default 60).  The corpora also run in `make test`.
FUZZ_SECONDS ?= 60
fuzz:
	./fuzz/run.sh $(FUZZ_SECONDS)

install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN) build-bench build-fuzz
