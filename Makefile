BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all bootstrap configure build run test bench clean

all: build

# Installs what the build and the tests need; quick when all is there.
bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program; it prints where its data folder, log and API token are.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target orvanta-hub
	./$(BUILD)/orvanta-hub

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/ovt_bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)
