from zemo_etl.cli import main

if __name__ == "__main__":
    raise SystemExit(main())
