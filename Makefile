# The two commands a fresh machine needs: `make run` and `make test`. Both install what is
# missing first (scripts/install-deps), then build. `make test` also installs the real agent tools
# at their pinned versions into a cache folder outside the repository (scripts/install-agent-tools).
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)

.PHONY: run test build build-zarn build-asan build-tsan test-cpp test-asan test-tsan test-page test-e2e \
	test-desktop page bench deps agent-tools format format-check demo clean install package

# Running needs only the binary (with the page inside it), not the test binaries `build` also makes.
run: deps build-zarn
	./$(BUILD_DIR)/zarn

deps:
	./scripts/install-deps

agent-tools: deps
	./scripts/install-agent-tools >/dev/null

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

# The page's build (ui/dist) is embedded into the binary, so it comes first.
page: deps
	cd ui && npm run build

build: $(BUILD_DIR)/build.ninja page
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-zarn: $(BUILD_DIR)/build.ninja page
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zarn

$(ASAN_DIR)/build.ninja: | deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON -DZARN_BENCH=OFF

build-asan: $(ASAN_DIR)/build.ninja page
	cmake --build $(ASAN_DIR) -j $(JOBS)

# ThreadSanitizer only for the terminal session registry: the one place where threads share state.
# A session keeper is a fork of the test process without exec, so its copies of the test's threads
# would be reported as leaked when it exits; those reports are turned off.
$(TSAN_DIR)/build.ninja: | deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_TSAN=ON -DZARN_BENCH=OFF

build-tsan: $(TSAN_DIR)/build.ninja page
	cmake --build $(TSAN_DIR) -j $(JOBS) --target test_pty

test: deps agent-tools format-check build build-asan build-tsan test-cpp test-asan test-tsan test-page test-e2e \
	test-desktop

test-cpp: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:report_thread_leaks=0 ctest --output-on-failure -R '^pty$$'

test-page: page
	cd ui && npx vitest run

# Includes the conformance runs of the real agent tools (e2e/agentTools.e2e.ts).
test-e2e: build agent-tools
	cd ui && ZARN_AGENT_TOOLS=$$(../scripts/install-agent-tools 2>/dev/null) \
		ZARN_BINARY=$(CURDIR)/$(BUILD_DIR)/zarn npx vitest run --config vitest.e2e.config.ts

# The real window under a private X server and session bus, so nothing outlives the test.
test-desktop: build
	cd ui && ZARN_BINARY=$(CURDIR)/$(BUILD_DIR)/zarn \
		dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
		npx vitest run --config vitest.desktop.config.ts

# Installs under PREFIX (default /usr/local), inside DESTDIR when it is set, as packagers expect.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# A Debian package of the build in $(BUILD_DIR), written there.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

bench: deps build
	@for benchmark in $(BUILD_DIR)/bench/bench_*; do \
		[ -x "$$benchmark" ] || continue; echo "== $$benchmark"; "$$benchmark" || exit 1; done
	@echo "== bench/board"; cd ui && ZARN_BINARY=$(CURDIR)/$(BUILD_DIR)/zarn WEBKIT_DISABLE_DMABUF_RENDERER=1 \
		dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
		npx vitest run --config vitest.bench.config.ts

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# Puts the demo project back as it ships: removes git initialised in it and worktrees beside it.
demo:
	rm -rf demo-projects/calculator/.git demo-projects/zarn-worktrees
	git checkout -- demo-projects/calculator
	git clean -fdq -- demo-projects/calculator

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) ui/dist
