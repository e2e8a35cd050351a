@echo off
taskkill.exe batch wait
taskkill.exe batch-after
