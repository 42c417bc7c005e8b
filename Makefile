# The two commands a fresh machine needs: `make run` and `make test`. Both install what is
# missing first (scripts/install-deps), then build.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: run test build build-asan test-cpp test-asan bench deps format format-check demo clean

run: deps build
	./$(BUILD_DIR)/zarn

deps:
	./scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON -DZARN_BENCH=OFF

build-asan: $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)

test: deps format-check build build-asan test-cpp test-asan

test-cpp: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

bench: deps build
	@for benchmark in $(BUILD_DIR)/bench/bench_*; do \
		[ -x "$$benchmark" ] || continue; echo "== $$benchmark"; "$$benchmark" || exit 1; done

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
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
