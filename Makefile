# Quick start: `make run` builds and starts the program here; `make test`
# builds and runs every test, then again under the sanitizers.
JOBS    ?= $(shell nproc)
BUILD   ?= build
ASAN    ?= build-asan
PREFIX  ?= /usr/local
DESTDIR ?=

.PHONY: all run test test-plain test-asan bench fuzz install clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: all
	./$(BUILD)/talloway

test: test-plain test-asan

test-plain: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTALLOWAY_SANITIZE=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX) $(if $(DESTDIR),,)
	
clean:
	rm -rf $(BUILD) $(ASAN) build-bench build-fuzz
