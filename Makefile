# Sondrel: `make run` builds and opens the program; `make test` builds and runs every test.
JOBS := $(shell nproc)
BUILD_TYPE ?= Release

.PHONY: run test deps app backend format tidy

run: backend
	./build/sondrel

test: backend
	bash scripts/test.sh

deps:
	@bash scripts/install-deps.sh

app: deps
	bash scripts/build-app.sh

backend: app
	cmake -S backend -B build/cmake -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	cmake --build build/cmake -j$(JOBS)

format:
	git ls-files -co --exclude-standard 'backend/*.cpp' 'backend/*.hpp' | xargs clang-format -i

# clang-tidy over the back end, in a build tree of its own without precompiled headers.
tidy: app
	cmake -S backend -B build/tidy -DSONDREL_PRECOMPILE_HEADERS=OFF -DSONDREL_BIN_DIR=$(CURDIR)/build/tidy/bin >/dev/null
	cmake --build build/tidy -j$(JOBS) --target sondrel_file_table >/dev/null
	run-clang-tidy -quiet -p build/tidy '$(CURDIR)/backend/(src|tools)/.*\.cpp$$'
